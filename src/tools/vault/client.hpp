#pragma once
// Connecting to Vault: the AppRole login and one key/value version 2 read.
// Every read makes its own connection record, logs in, reads once and drops
// it; the token is neither kept nor reused. The client token and the secret
// id never reach a log line or an error text.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "config/config.hpp"

namespace vault {

// Section prefix of every log line of the package.
extern const std::string logPrefix;

// What a successful AppRole login returned.
struct LoginAnswer {
  std::string ClientToken;
};

// The Vault client: the server's address and, after the login, the client
// token that authenticates the reads.
struct Client {
  std::string Address;
  std::string Token;
};

// One connection, made afresh for every read.
struct Vault {
  Client client;
  config::Vault parameters;

  // AppRole login with parameters.RoleId and parameters.SecretId; on success
  // the client carries the token.
  base::Result<LoginAnswer> login();
};

// A connection record that has logged in, with the login's answer.
struct LoggedIn {
  Vault connection;
  LoginAnswer answer;
};

// Makes a client for v.VaultURL and logs in.
base::Result<LoggedIn> newVaultAppRoleClient(config::Vault& v);

// newVaultAppRoleClient with its log lines and the outer error sentence.
base::Result<Vault> getVaultConnect(config::Vault& v);

// mountPath + "/data/" + pathSecret, with every %1%, %2%, ... replaced by the
// replacements in turn. Nothing is trimmed or escaped.
std::string getSecretPath(const std::string& mountPath, const std::string& pathSecret,
                          const std::vector<std::string>& replacements);

// Connects and reads secretPath; gives the secret's own key/value map as JSON
// text ("null" when the answer holds none).
base::Result<std::string> getRawSecrets(config::Vault& v, const std::string& secretPath);

// The path as a URL carries it: bytes a URL path cannot hold as they are
// (blanks, '%', '?', '#', non-ASCII, ...) percent-encoded; '/' and the other
// characters a path may hold stay as they are.
std::string escapePath(std::string_view path);

// --- What the readers above make of Vault's answers, without the network ---

// The client token of a login answer to the server at address ("" when the
// answer is empty), or the error the login reports.
base::Result<std::string> decodeLoginAnswer(const std::string& address, long status, const std::string& body);

// The secret's own key/value map as JSON text ("null" when the answer holds
// none) from the answer to a read of path, or the error the read reports.
base::Result<std::string> decodeReadAnswer(const std::string& address, const std::string& path, long status,
                                           const std::string& body);

}  // namespace vault
