#pragma once
// The three secret readers. Each one logs in to Vault anew with AppRole,
// reads one secret from a key/value engine of version 2 and decodes the
// secret's own key/value map. Failures come back as error values; the caller
// ends the run with them.

#include <map>
#include <string>

#include "base/error.hpp"
#include "config/config.hpp"

namespace vault {

// A server's accounts as stored in Vault. The JSON key of each field is the
// field's own name, matched without regard to letter case.
struct VaultServer {
  std::string TAVREL_PATH;
  std::string CLUSTER_1C_USER;
  std::string CLUSTER_1C_PASS;
  std::string COMMON_1C_USER;
  std::string COMMON_1C_USER_PASSWORD;
  std::string JENKINS_USER;
  std::string JENKINS_PASS;
  std::string MSSQL_1C_USER;
  std::string MSSQL_1C_PASS;
  std::string TEMP_SQL_FILE;
};

// The S3 access id and secret key read from Vault.
struct S3Keys {
  std::string AccessId;
  std::string SecretKey;
};

// Reads the secret at ServerSecrets.SecretPath (markers %1% = JiraKey,
// %2% = ServerName) of the engine ServerSecrets.ApiKeySecrets. An empty
// ServerSecrets.ServerName is filled in v with the upper-case host name.
base::Result<VaultServer> GetServerSecrets(config::Vault& v);

// The password of the Nextcloud user g.Vault.NextcloudSecrets.SecretKey, read
// with the connection settings of v from the place g.Vault.NextcloudSecrets
// names. A secret without that key gives an empty password.
base::Result<std::string> GetNextcloudUserPass(config::Vault v, config::GlobalConf g);

// The values under the keys g.Vault.S3Secrets.AccessId and .SecretKey of the
// secret g.Vault.S3Secrets names, read with the connection settings of v.
// Absent keys give empty texts.
base::Result<S3Keys> GetS3Secrets(config::Vault v, config::GlobalConf g);

// The record as one line's body: "{v1 v2 ...}" with the four password fields
// replaced by a fixed mask, whatever their value.
std::string maskedRecord(const VaultServer& server);

// --- Decoding the secret's JSON text (used by the readers above) ---

// Keys matched to the field names without regard to letter case; other keys
// ignored; null leaves a field as it is; any other kind than text under one
// of the ten names fails. "null" gives an empty record.
base::Result<VaultServer> decodeServer(const std::string& json);

// Every value must be a text or null (taken as empty). "null" gives an empty
// map.
base::Result<std::map<std::string, std::string>> decodeTexts(const std::string& json);

}  // namespace vault
