#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/text.hpp"
#include "platform/host.hpp"
#include "tools/logger/logger.hpp"
#include "tools/vault/client.hpp"
#include "tools/vault/vault.hpp"

namespace vault {

namespace {

using base::Error;
using base::fail;
using Json = nlohmann::ordered_json;

struct Field {
  std::string_view name;
  std::string VaultServer::* member;
  // Decides whether maskedRecord prints the mask in place of the value, so a new password field
  // must set it.
  bool secret;
};

// The fields in record order; their names are the JSON keys.
constexpr std::array<Field, 10> kFields = {{
    {"TAVREL_PATH", &VaultServer::TAVREL_PATH, false},
    {"CLUSTER_1C_USER", &VaultServer::CLUSTER_1C_USER, false},
    {"CLUSTER_1C_PASS", &VaultServer::CLUSTER_1C_PASS, true},
    {"COMMON_1C_USER", &VaultServer::COMMON_1C_USER, false},
    {"COMMON_1C_USER_PASSWORD", &VaultServer::COMMON_1C_USER_PASSWORD, true},
    {"JENKINS_USER", &VaultServer::JENKINS_USER, false},
    {"JENKINS_PASS", &VaultServer::JENKINS_PASS, true},
    {"MSSQL_1C_USER", &VaultServer::MSSQL_1C_USER, false},
    {"MSSQL_1C_PASS", &VaultServer::MSSQL_1C_PASS, true},
    {"TEMP_SQL_FILE", &VaultServer::TEMP_SQL_FILE, false},
}};

// Stands for a password whatever its value and length.
constexpr std::string_view kMask = "********";

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && base::ToUpperAscii(a) == base::ToUpperAscii(b);
}

// The result points into the constant table and stays valid for the whole run; null means that the
// key belongs to no field.
const Field* fieldNamed(std::string_view key) {
  for (const Field& field : kFields) {
    if (equalIgnoringCase(field.name, key)) return &field;
  }
  return nullptr;
}

// Parses text that the package itself encoded; the message never quotes the
// text, which holds secrets.
base::Result<Json> parseSecret(const std::string& json) {
  try {
    return Json::parse(json);
  } catch (const Json::parse_error& e) {
    return fail("invalid JSON at byte %d", e.byte);
  } catch (const Json::exception&) {
    return fail("invalid JSON");
  }
}

// Takes the fetch result as it is, so a reader can pass on getRawSecrets' return directly. A fetch
// error goes through unchanged; only a decoding error gets the extra sentence.
base::Result<std::map<std::string, std::string>> readTexts(const base::Result<std::string>& raw) {
  if (!raw) return fail(raw.error());
  auto texts = decodeTexts(*raw);
  if (!texts) return fail(Error::wrap(texts.error(), "Невозможно разобрать JSON секрета: %w"));
  return texts;
}

// An absent key and a key holding null both come out as "", so callers cannot tell them apart.
std::string valueOf(const std::map<std::string, std::string>& texts, const std::string& key) {
  auto found = texts.find(key);
  return found == texts.end() ? std::string() : found->second;
}

}  // namespace

base::Result<VaultServer> decodeServer(const std::string& json) {
  auto parsed = parseSecret(json);
  if (!parsed) return fail(parsed.error());
  VaultServer server;
  if (parsed->is_null()) return server;
  if (!parsed->is_object()) return fail("cannot decode %s into the server record", parsed->type_name());
  // Keys that differ only in letter case reach the same field, and ordered_json keeps the
  // document's order, so the last text wins: {"jenkins_user": "a", "JENKINS_USER": "b"} gives "b".
  // A later null does not clear it.
  for (const auto& [key, value] : parsed->items()) {
    const Field* field = fieldNamed(key);
    if (field == nullptr || value.is_null()) continue;
    if (!value.is_string()) {
      // Names the kind of the value and the field, not the value, which may be a password.
      return fail("cannot decode %s into field VaultServer.%s of type string", value.type_name(), field->name);
    }
    server.*(field->member) = value.get<std::string>();
  }
  return server;
}

base::Result<std::map<std::string, std::string>> decodeTexts(const std::string& json) {
  auto parsed = parseSecret(json);
  if (!parsed) return fail(parsed.error());
  std::map<std::string, std::string> texts;
  if (parsed->is_null()) return texts;
  if (!parsed->is_object()) return fail("cannot decode %s into a map of texts", parsed->type_name());
  // Keys are kept exactly as written, letter case included. One number or object under any key
  // fails the whole secret, even if the reader wants another key.
  for (const auto& [key, value] : parsed->items()) {
    if (!value.is_null() && !value.is_string())
      return fail("cannot decode %s under key %q into a text", value.type_name(), key);
    texts[key] = value.is_null() ? std::string() : value.get<std::string>();
  }
  return texts;
}

std::string maskedRecord(const VaultServer& server) {
  std::string line;
  for (const Field& field : kFields) {
    // Comparing addresses finds the first entry, which works because the loop variable is a
    // reference into the table. Empty values still get their blank, so each field keeps its
    // position in the line.
    if (&field != kFields.data()) line += ' ';
    line += field.secret ? std::string(kMask) : server.*(field.member);
  }
  return "{" + line + "}";
}

base::Result<VaultServer> GetServerSecrets(config::Vault& v) {
  config::ServerSecrets& place = v.ServerSecrets;
  if (place.ServerName.empty()) {
    auto hostname = platform::GetHostname();
    if (!hostname) return fail(hostname.error());
    place.ServerName = *hostname;
  }
  std::string path = getSecretPath(place.ApiKeySecrets, place.SecretPath, {place.JiraKey, place.ServerName});
  logger::LogOutput("Получаем данные по серверу " + place.ServerName, logPrefix);
  auto raw = getRawSecrets(v, path);
  if (!raw) return fail(raw.error());
  auto server = decodeServer(*raw);
  if (!server) return fail(Error::wrap(server.error(), "Невозможно разобрать JSON секрета: %w"));
  logger::LogOutput("Получение данных по серверу: УСПЕХ!", logPrefix);
  return server;
}

namespace {

// Where an upload's credentials stand in Vault and what the reading says.
struct CredentialsPlace {
  std::string subject;  // "Получаем данные по <subject>"
  std::string apiKeySecrets;
  std::string secretPath;
  std::vector<std::string> keys;  // the secret's keys, in the order the values come back
};

// The values under place's keys of the secret place names, in the order of
// the keys; an absent key gives an empty text. Logs in anew.
base::Result<std::vector<std::string>> readCredentials(config::Vault v, const CredentialsPlace& place) {
  std::string path = getSecretPath(place.apiKeySecrets, place.secretPath, {});
  logger::LogOutput("Получаем данные по " + place.subject, logPrefix);
  auto texts = readTexts(getRawSecrets(v, path));
  if (!texts) return fail(texts.error());
  std::vector<std::string> values;
  for (const std::string& key : place.keys) values.push_back(valueOf(*texts, key));
  return values;
}

// The one way an upload takes its credentials from Vault: when they were not
// given (given false), with Vault use on and a configuration file named, the
// values of place; nothing when they were given. notGiven is the error when
// Vault use is off.
base::Result<std::optional<std::vector<std::string>>> credentialsFromVault(const config::GlobalConf& g, bool given,
                                                                           const char* notGiven,
                                                                           const CredentialsPlace& place) {
  if (given) return std::optional<std::vector<std::string>>();
  if (!g.UseVault) return fail("%s", notGiven);
  logger::LogOutput("Указано использование Vault, получаем логин и пароль из него", "[Vault]");
  if (g.ConfigFile.empty()) return fail("Не указан путь до файла настроек Vault для работы");
  auto values = readCredentials(g.Vault, place);
  if (!values) return fail(values.error());
  return std::optional<std::vector<std::string>>(std::move(*values));
}

}  // namespace

base::Result<config::Nextcloud> NextcloudWithCredentials(const config::GlobalConf& g) {
  config::Nextcloud settings = g.Nextcloud;
  const config::NextcloudSecrets& place = g.Vault.NextcloudSecrets;
  auto read =
      credentialsFromVault(g, !settings.Password.empty(),
                           "Не указан пароль для Nextcloud и не указано использование vault для получения пароля",
                           {"Nextcloud", place.ApiKeySecrets, place.SecretPath, {place.SecretKey}});
  if (!read) return fail(read.error());
  if (*read) {
    logger::LogOutput(base::format("Успешное получение пароля пользователя %s", place.SecretKey), logPrefix);
    settings.Password = (**read)[0];
  }
  return settings;
}

base::Result<config::S3> S3WithCredentials(const config::GlobalConf& g) {
  config::S3 settings = g.S3;
  const config::S3Secrets& place = g.Vault.S3Secrets;
  auto read = credentialsFromVault(g, !settings.SecretKey.empty(),
                                   "Не указан SecretKey для S3 и не указано использование vault для получения пароля",
                                   {"S3", place.ApiKeySecrets, place.SecretPath, {place.AccessId, place.SecretKey}});
  if (!read) return fail(read.error());
  if (*read) {
    logger::LogOutput(base::format("Успешное получение AccessId - %s SecretKey", place.AccessId), logPrefix);
    settings.AccessId = (**read)[0];
    settings.SecretKey = (**read)[1];
  }
  return settings;
}

}  // namespace vault
