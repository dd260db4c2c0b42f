#include "tools/common/http.hpp"

#include <algorithm>

#include "tools/common/urls.hpp"

namespace common::http {

namespace {

std::size_t appendToBody(char* data, std::size_t size, std::size_t count, void* target) {
  auto* request = static_cast<Request*>(target);
  if (appendBounded(request->body, std::string_view(data, size * count))) return size * count;
  request->bodyCut = true;
  return 0;  // ends the transfer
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
  if (CURLcode rc = curl_easy_setopt(h, CURLOPT_URL, wireUrl.c_str()); rc != CURLE_OK) {
    return fail("%s", curl::errorText(rc, nullptr));
  }
  return {};
}

void setBasicAuth(Request& request, const std::string& user, const std::string& pass) {
  CURL* h = request.handle.get();
  curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, pass.c_str());
}

bool appendBounded(std::string& body, std::string_view piece) {
  std::size_t room = kMaxBodyBytes - std::min(body.size(), kMaxBodyBytes);
  body.append(piece.substr(0, room));
  return piece.size() <= room;
}

void collectBody(Request& request) {
  curl_easy_setopt(request.handle.get(), CURLOPT_WRITEFUNCTION, appendToBody);
  curl_easy_setopt(request.handle.get(), CURLOPT_WRITEDATA, &request);
}

long status(const Request& request) {
  long code = 0;
  curl_easy_getinfo(request.handle.get(), CURLINFO_RESPONSE_CODE, &code);
  return code;
}

Error requestError(const std::string& method, const std::string& shownUrl, const Request& request, CURLcode code) {
  if (request.bodyCut) {
    return Error::make("%s %q: ответ сервера с кодом %d длиннее 1 МиБ, чтение прервано; начало ответа:\n%s", method,
                       shownUrl, status(request), request.body);
  }
  return Error::make("%s %q: %s", method, shownUrl, curl::errorText(request.handle.get(), code, request.errorBuffer.data()));
}

}  // namespace common::http
