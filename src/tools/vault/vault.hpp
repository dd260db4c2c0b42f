#pragma once
// Secrets from Vault: a server's record of accounts, and the credentials of
// the uploads. Each reading logs in to Vault anew with AppRole, reads one
// secret from a key/value engine of version 2 and decodes the secret's own
// key/value map. Failures come back as error values; the caller ends the run
// with them.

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

// Reads the secret at ServerSecrets.SecretPath (markers %1% = JiraKey,
// %2% = ServerName) of the engine ServerSecrets.ApiKeySecrets. An empty
// ServerSecrets.ServerName is filled in v with the upper-case host name.
base::Result<VaultServer> GetServerSecrets(config::Vault& v);

// The credentials of the uploads, resolved once before an upload starts: the
// settings as given when they hold the password (the secret key for S3);
// otherwise, when Vault use is on (UseVault) and a configuration file is
// named, with the values read from Vault: the Nextcloud password under the
// key Vault.NextcloudSecrets.SecretKey, the S3 access id and secret key
// under Vault.S3Secrets.AccessId and .SecretKey, of the secrets those places
// name (an absent key gives an empty text). An error when the credentials
// are missing and cannot be read.
base::Result<config::Nextcloud> NextcloudWithCredentials(const config::GlobalConf& g);
base::Result<config::S3> S3WithCredentials(const config::GlobalConf& g);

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
