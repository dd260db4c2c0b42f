#include "tools/vault/client.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/text.hpp"
#include "lib/transfer/http.hpp"
#include "lib/transfer/urls.hpp"
#include "tools/logger/logger.hpp"

namespace vault {

// A namespace-level const is private to its source file by default; the extern declaration in the
// header is what lets the other sources of the package link to it.
const std::string logPrefix = "[VAULT]";

namespace {

using base::Error;
using base::fail;
using base::Result;
using Json = nlohmann::ordered_json;

// Vault's own client gives up on a request after a minute; a nightly job
// must not hang on a server that accepted the connection and went silent.
constexpr long kRequestTimeoutSeconds = 60;

// ---- HTTP exchange ----------------------------------------------------------

struct Answer {
  // send and the decode functions fill this record by position, so the order of the fields
  // matters. The decode functions give only the first two and leave cut false.
  long status = 0;
  std::string body;  // at most transfer::http::kMaxBodyBytes
  bool cut = false;  // the body went on beyond that; the transfer was ended there
};

std::string apiUrl(const Client& client, const std::string& apiPath) {
  std::string base = client.Address;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/v1/" + escapePath(apiPath);
}

// The same as texts name it: a password in the server's address hidden.
std::string shownUrl(const Client& client, const std::string& apiPath) {
  return base::HideURLPassword(apiUrl(client, apiPath));
}

// One request to the Vault API. The body of a PUT is JSON. Redirects are not
// followed: the login body holds the secret id and every read carries the
// token, and neither may travel to a host other than the one configured.
Result<Answer> send(const Client& client, const char* method, const std::string& apiPath, const std::string* body) {
  const std::string shown = shownUrl(client, apiPath);
  transfer::http::Request request;
  request.method = method;
  request.url = apiUrl(client, apiPath);
  request.checkAddress = false;
  request.headers = {"Expect:"};
  if (body != nullptr) request.headers.push_back("Content-Type: application/json");
  if (!client.Token.empty()) request.headers.push_back("X-Vault-Token: " + client.Token);
  if (body != nullptr) request.body = *body;
  request.followRedirects = false;
  request.timeoutSeconds = kRequestTimeoutSeconds;
  auto performed = transfer::http::perform(request);
  if (!performed) return fail(performed.error());
  Answer answer{performed->status, std::move(performed->body), performed->bodyCut};
  // The body is never quoted: a secret's values may stand in it.
  if (answer.cut) return fail("%s %s: HTTP %d: ответ длиннее 1 МиБ, чтение прервано", method, shown, answer.status);
  if (performed->failure) return fail("%s %s: %s", method, shown, performed->failure->text);
  return answer;
}

// The reasons of Vault's error body {"errors": [...]}, joined; empty when the
// body has none.
std::string vaultErrors(const std::string& body) {
  // With exceptions turned off, a body that is not JSON parses to a discarded value, which is no
  // object and so yields the empty text. {"errors": ["a", "b"]} yields "a; b".
  Json parsed = Json::parse(body, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("errors") || !parsed["errors"].is_array()) return "";
  std::string joined;
  for (const Json& reason : parsed["errors"]) {
    if (!joined.empty()) joined += "; ";
    joined += reason.is_string() ? reason.get<std::string>() : reason.dump();
  }
  return joined;
}

// The server's own reasons win; the fallback is used only when the body names none. A 404 with
// {"errors": []} and the fallback kNoSecret ends in "HTTP 404: no secret at this path".
Error statusError(const char* method, const Client& client, const std::string& apiPath, const Answer& answer,
                  std::string_view fallbackReason = {}) {
  std::string text = base::format("%s %s: HTTP %d", method, shownUrl(client, apiPath), answer.status);
  std::string reasons = vaultErrors(answer.body);
  if (reasons.empty()) reasons = fallbackReason;
  if (!reasons.empty()) text += ": " + reasons;
  return Error(text);
}

bool succeeded(const Answer& answer) { return answer.status >= 200 && answer.status < 300; }

// Parses an answer without ever quoting it: a secret's values may stand in it.
Result<Json> parseAnswer(const char* method, const Client& client, const std::string& apiPath, const Answer& answer) {
  // parse_error derives from exception, so it must be caught first or the byte position would be
  // lost. The library's what() text is left out because it can quote the input near the error.
  try {
    return Json::parse(answer.body);
  } catch (const Json::parse_error& e) {
    return fail("%s %s: the answer is not valid JSON (byte %d)", method, shownUrl(client, apiPath), e.byte);
  } catch (const Json::exception&) {
    return fail("%s %s: the answer is not valid JSON", method, shownUrl(client, apiPath));
  }
}

// ---- Client and login -------------------------------------------------------

Result<Client> makeClient(const std::string& address) {
  if (address.empty()) return fail("the server address is empty");
  auto scheme = transfer::urls::Scheme(address);
  if (!scheme) return fail("address %q: %s", base::HideURLPassword(address), scheme.error().text());
  const std::string& schemeText = *scheme;
  if (schemeText != "http" && schemeText != "https")
    return fail("address %q: the scheme must be http or https", base::HideURLPassword(address));
  return Client{address, ""};
}

// The login request's body; refuses empty ids before anything is sent.
Result<std::string> appRoleLoginBody(const std::string& roleId, const std::string& secretId) {
  if (roleId.empty()) return fail("no role ID provided for login");
  if (secretId.empty()) return fail("no secret ID provided for login");
  try {
    // A list of pairs that each begin with a string becomes a JSON object, not an array. dump()
    // throws type_error on text that is not UTF-8, hence the catch.
    return Json{{"role_id", roleId}, {"secret_id", secretId}}.dump();
  } catch (const Json::type_error&) {
    return fail("the role ID or the secret ID is not valid UTF-8 text");
  }
}

const char* const kLoginPath = "auth/approle/login";

// What a login answer gives; no value when the server answered with nothing.
Result<std::optional<LoginAnswer>> loginFromAnswer(const Client& client, const Answer& answer) {
  // The status comes first, so an error answer is reported with Vault's reasons. After that a
  // blank body or a JSON null means "no value", while a body with content but no usable token is
  // an error.
  if (!succeeded(answer)) return fail(statusError("PUT", client, kLoginPath, answer));
  if (base::IsBlank(answer.body)) return std::optional<LoginAnswer>();
  auto parsed = parseAnswer("PUT", client, kLoginPath, answer);
  if (!parsed) return fail(parsed.error());
  if (parsed->is_null()) return std::optional<LoginAnswer>();
  // Points into parsed, which must therefore live until the token is copied out in the last line.
  const Json* token = nullptr;
  if (parsed->is_object() && parsed->contains("auth") && (*parsed)["auth"].is_object()) {
    // Through a const reference, operator[] may only be used for a key that exists, so each
    // contains() test has to stand before its lookup.
    const Json& auth = (*parsed)["auth"];
    if (auth.contains("client_token") && auth["client_token"].is_string()) token = &auth["client_token"];
  }
  if (token == nullptr || token->get_ref<const std::string&>().empty()) {
    return fail("login response did not return client token");
  }
  return std::optional<LoginAnswer>(LoginAnswer{token->get<std::string>()});
}

// The login exchange; no value when the server answered with nothing.
Result<std::optional<LoginAnswer>> appRoleLogin(const Client& client, const std::string& body) {
  auto answer = send(client, "PUT", kLoginPath, &body);
  if (!answer) return fail(answer.error());
  return loginFromAnswer(client, *answer);
}

// ---- Reading ----------------------------------------------------------------

const char* const kNoSecret = "no secret at this path";

// The secret's own key/value map from a key/value version 2 answer: the
// member "data" of the answer's "data"; null when either is missing.
Result<Json> secretFromAnswer(const Client& client, const std::string& path, const Answer& answer) {
  // Version 2 nests the map: {"data": {"data": {"user": "a"}, "metadata": {}}} gives {"user":
  // "a"}. A successful but empty answer is an error here, whereas an object lacking either "data"
  // gives JSON null and counts as success.
  if (!succeeded(answer)) return fail(statusError("GET", client, path, answer, answer.status == 404 ? kNoSecret : ""));
  if (base::IsBlank(answer.body)) return fail(statusError("GET", client, path, answer, kNoSecret));
  auto parsed = parseAnswer("GET", client, path, answer);
  if (!parsed) return fail(parsed.error());
  if (parsed->is_null()) return fail(statusError("GET", client, path, answer, kNoSecret));
  if (!parsed->is_object()) return fail("GET %s: the answer is not a JSON object", shownUrl(client, path));
  auto data = parsed->find("data");
  if (data == parsed->end() || data->is_null()) return Json(nullptr);
  if (!data->is_object()) return fail("GET %s: the answer's data is not a JSON object", shownUrl(client, path));
  auto inner = data->find("data");
  if (inner == data->end()) return Json(nullptr);
  // Moved out of the local document to spare a copy. Its kind is not checked here: null or a
  // non-object passes through, and the decoders of the JSON text deal with it.
  return std::move(*inner);
}

Result<Json> readSecret(const Client& client, const std::string& path) {
  auto answer = send(client, "GET", path, nullptr);
  if (!answer) return fail(answer.error());
  return secretFromAnswer(client, path, *answer);
}

// The secret as JSON text; dump() refuses text that is not UTF-8.
Result<std::string> secretText(const Json& secret) {
  try {
    return secret.dump();
  } catch (const Json::exception& e) {
    return fail(Error::wrap(Error(e.what()), "Ошибка в формате JSON секрета: %w"));
  }
}

}  // namespace

std::string escapePath(std::string_view path) { return transfer::urls::EscapePath(path); }

// The token is stored only after every check has passed, so a failed login leaves the client as it
// was. An answer without a value, which appRoleLogin does not treat as an error, becomes one here.
base::Result<LoginAnswer> Vault::login() {
  logger::LogOutput(
      base::format("Вход в vault с помощью аутентификации approle методом; roleId: %s", parameters.RoleId), logPrefix);
  auto body = appRoleLoginBody(parameters.RoleId, parameters.SecretId);
  if (!body) return fail(Error::wrap(body.error(), "Не удалось инициализировать метод approle аутентификации: %w"));
  auto answer = appRoleLogin(client, *body);
  if (!answer) return fail(Error::wrap(answer.error(), "Не удалось зайти с помощью approle метода: %w"));
  if (!answer->has_value()) return fail("После входа никакой approle информации не было получено");
  client.Token = (*answer)->ClientToken;
  logger::LogOutput("Вход в vault с помощью approle метода: УСПЕХ!", logPrefix);
  return **answer;
}

base::Result<LoggedIn> newVaultAppRoleClient(config::Vault& v) {
  auto client = makeClient(v.VaultURL);
  if (!client) return fail(Error::wrap(client.error(), "Не удалось инициализировать vault клиент: %w"));
  // The record holds its own copies of the client and of v. login runs on the copy inside made, so
  // the token lands in the connection that is returned.
  LoggedIn made{Vault{*client, v}, {}};
  auto answer = made.connection.login();
  if (!answer) return fail(Error::wrap(answer.error(), "Ошибка входа в vault: %w"));
  made.answer = *answer;
  logger::LogOutput("Подключение к vault: УСПЕХ!", logPrefix);
  return made;
}

base::Result<Vault> getVaultConnect(config::Vault& v) {
  logger::LogOutput(base::format("Подключаемся к vault серверу по пути %s", base::HideURLPassword(v.VaultURL)),
                    logPrefix);
  auto made = newVaultAppRoleClient(v);
  if (!made) return fail(Error::wrap(made.error(), "Невозможно установить соединение с vault: %w"));
  return std::move(made->connection);
}

std::string getSecretPath(const std::string& mountPath, const std::string& pathSecret,
                          const std::vector<std::string>& replacements) {
  std::string path = base::format("%s/data/%s", mountPath, pathSecret);
  // Each marker gets its own pass over the whole path, mount included. "srv/%1%/%2%" under mount
  // "kv" with {"ABC", "HOST"} becomes "kv/data/srv/ABC/HOST". A later pass also sees text inserted
  // by an earlier one, so the order of replacements counts.
  for (std::size_t i = 0; i < replacements.size(); ++i) {
    const std::string marker = "%" + std::to_string(i + 1) + "%";
    std::string replaced;
    std::size_t from = 0;
    // The search resumes behind the marker in the old text, so a replacement that contains its own
    // marker cannot loop. Without a match, from stays 0 and the final append copies the path
    // whole.
    for (std::size_t at = path.find(marker); at != std::string::npos; at = path.find(marker, from)) {
      replaced.append(path, from, at - from).append(replacements[i]);
      from = at + marker.size();
    }
    path = replaced.append(path, from);
  }
  return path;
}

// secretPath is expected unescaped, since apiUrl encodes it: a "%20" already in it would be sent
// as "%2520". The connection is local, so the token goes with it on return.
base::Result<std::string> getRawSecrets(config::Vault& v, const std::string& secretPath) {
  auto connection = getVaultConnect(v);
  if (!connection) return fail(connection.error());
  logger::LogOutput("Путь к секрету:" + secretPath, logPrefix);
  auto secret = readSecret(connection->client, secretPath);
  if (!secret) return fail(Error::wrap(secret.error(), "Не могу прочитать секрет: %w"));
  return secretText(*secret);
}

// The client made here carries only the address, which error texts need. An answer without a value
// gives "" here, where Vault::login reports a failure.
base::Result<std::string> decodeLoginAnswer(const std::string& address, long status, const std::string& body) {
  Answer answer{status, body};
  auto login = loginFromAnswer(Client{address, ""}, answer);
  if (!login) return fail(login.error());
  return *login ? (*login)->ClientToken : std::string();
}

base::Result<std::string> decodeReadAnswer(const std::string& address, const std::string& path, long status,
                                           const std::string& body) {
  Answer answer{status, body};
  auto secret = secretFromAnswer(Client{address, ""}, path, answer);
  if (!secret) return fail(secret.error());
  return secretText(*secret);
}

}  // namespace vault
