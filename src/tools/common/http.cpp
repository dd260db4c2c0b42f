/*
 * Prepares one curl request and reads its answer: prepare creates the easy handle and sets the
 * address, and the other functions set options on that handle or query it. prepare must succeed
 * first, since they use the handle unchecked. The caller runs the transfer between the setters and
 * the queries. curl keeps plain pointers to the request's errorBuffer and body, so the Request
 * must stay in place while its handle is used.
 */
#include "tools/common/http.hpp"

#include "tools/common/urls.hpp"

namespace common::http {

namespace {

// curl may call this several times per answer, so the pieces are appended; returning anything but
// the byte count given would abort the transfer.
std::size_t appendToBody(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

}  // namespace

Status prepare(Request& request, const std::string& wireUrl) {
  auto handle = curl::newEasy();
  if (!handle) return std::unexpected(handle.error());
  request.handle = std::move(*handle);
  CURL* h = request.handle.get();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, request.errorBuffer.data());
  // The same parser as the transfer's, so an address it cannot take fails
  // here, before anything is sent.
  if (auto parsed = urls::EscapedPath(wireUrl); !parsed) return std::unexpected(parsed.error());
  if (CURLcode rc = curl::setURL(h, wireUrl); rc != CURLE_OK) {
    return fail("%s", curl::errorText(rc, nullptr));
  }
  return {};
}

void setBasicAuth(Request& request, const std::string& user, const std::string& pass) {
  CURL* h = request.handle.get();
  // The option reads a long from its variable arguments, hence the cast. curl copies both strings
  // below, so they need not outlive the call.
  curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, pass.c_str());
}

void collectBody(Request& request) {
  curl_easy_setopt(request.handle.get(), CURLOPT_WRITEFUNCTION, appendToBody);
  curl_easy_setopt(request.handle.get(), CURLOPT_WRITEDATA, &request.body);
}

// Gives 0 when no answer has arrived.
long status(Request& request) {
  long code = 0;
  curl_easy_getinfo(request.handle.get(), CURLINFO_RESPONSE_CODE, &code);
  return code;
}

void noRedirects(Request& request) { curl_easy_setopt(request.handle.get(), CURLOPT_FOLLOWLOCATION, 0L); }

std::optional<Error> redirectAnswer(Request& request) {
  long code = status(request);
  if (code < 300 || code > 399) return std::nullopt;
  const char* location = nullptr;
  curl_easy_getinfo(request.handle.get(), CURLINFO_REDIRECT_URL, &location);
  if (location == nullptr || *location == '\0') {
    return Error::make("сервер ответил перенаправлением %d без адреса; по перенаправлению запрос не повторяется", code);
  }
  return Error::make("сервер ответил перенаправлением %d на %s; по перенаправлению запрос не повторяется", code,
                     std::string(location));
}

Error requestError(const std::string& method, const std::string& shownUrl, const Request& request, CURLcode code) {
  const char* location = nullptr;
  curl_easy_getinfo(request.handle.get(), CURLINFO_REDIRECT_URL, &location);
  // The colon keeps https: addresses out of this match, and the null check must precede the
  // string_view, which cannot be built from null.
  if (code == CURLE_UNSUPPORTED_PROTOCOL && location != nullptr && std::string_view(location).starts_with("http:")) {
    return Error::make("%s %q: сервер перенаправил запрос на незащищённый адрес %s, перенаправление с https на http не "
                       "выполняется", method, shownUrl, std::string(location));
  }
  return Error::make("%s %q: %s", method, shownUrl, curl::errorText(code, request.errorBuffer.data()));
}

}  // namespace common::http
