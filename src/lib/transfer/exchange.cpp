#include "lib/transfer/exchange.hpp"

#include <algorithm>
#include <memory>

#include "base/text.hpp"
#include "lib/transfer/urls.hpp"

namespace transfer::http {

namespace {

std::size_t appendToBody(char* data, std::size_t size, std::size_t count, void* target) {
  auto* request = static_cast<Exchange*>(target);
  if (appendBounded(request->body, std::string_view(data, size * count))) return size * count;
  request->bodyCut = true;
  return 0;  // ends the transfer
}

using Url = std::unique_ptr<CURLU, void (*)(CURLU*)>;

// An address as a log may show it: with the password hidden that libcurl
// carries over from the address that was asked for into the addresses it
// resolves against it (and that a server's Location may hold itself); the
// user name stays, as in every address the program shows.
std::string shownAddress(const Url& url, const char* given) {
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) {
    return base::format("(неразборчивый адрес %q)", base::HideURLPassword(given));
  }
  std::string result = base::HideURLPassword(text);
  curl_free(text);
  return result;
}

// The address the last answer's Location points to, resolved against the
// address that answered; empty when the answer names none.
std::string redirectTarget(const Exchange& request) {
  CURL* h = request.handle.get();
  curl_header* location = nullptr;
  if (curl_easy_header(h, "Location", 0, CURLH_HEADER, -1, &location) != CURLHE_OK || location == nullptr) return {};
  const char* answered = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &answered);
  Url url(curl_url(), curl_url_cleanup);
  if (!url || (answered != nullptr && curl_url_set(url.get(), CURLUPART_URL, answered, 0) != CURLUE_OK) ||
      curl_url_set(url.get(), CURLUPART_URL, location->value, 0) != CURLUE_OK) {
    return base::format("(неразборчивый адрес %q)", base::HideURLPassword(location->value));
  }
  return shownAddress(url, location->value);
}

// The address of the last request libcurl meant to make: after a redirect
// it refused to follow, the address it was sent to.
std::string lastAddress(const Exchange& request) {
  const char* effective = nullptr;
  curl_easy_getinfo(request.handle.get(), CURLINFO_EFFECTIVE_URL, &effective);
  if (effective == nullptr) return {};
  Url url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, effective, 0) != CURLUE_OK) return {};
  return shownAddress(url, effective);
}

}  // namespace

base::Status start(Exchange& request) {
  auto handle = curl::newEasy();
  if (!handle) return std::unexpected(handle.error());
  request.handle = std::move(*handle);
  curl_easy_setopt(request.handle.get(), CURLOPT_ERRORBUFFER, request.errorBuffer.data());
  return {};
}

base::Status prepare(Exchange& request, const std::string& wireUrl) {
  if (auto started = start(request); !started) return started;
  CURL* h = request.handle.get();
  // The same parser as the transfer's, so an address it cannot take fails
  // here, before anything is sent.
  if (auto parsed = urls::EscapedPath(wireUrl); !parsed) return std::unexpected(parsed.error());
  if (CURLcode rc = curl::setURL(h, wireUrl); rc != CURLE_OK) {
    return base::fail("%s", curl::errorText(rc, nullptr));
  }
  return {};
}

base::Status setHeaders(Exchange& request, const std::vector<std::string>& lines) {
  curl::HeaderList list;
  for (const std::string& line : lines) {
    if (!curl::appendHeader(list, line)) return base::fail("libcurl: cannot build the request headers");
  }
  request.headers = std::move(list);
  curl_easy_setopt(request.handle.get(), CURLOPT_HTTPHEADER, request.headers.get());
  return {};
}

void setBasicAuth(Exchange& request, const std::string& user, const std::string& pass) {
  CURL* h = request.handle.get();
  curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, pass.c_str());
}

void collectBody(Exchange& request) {
  curl_easy_setopt(request.handle.get(), CURLOPT_WRITEFUNCTION, appendToBody);
  curl_easy_setopt(request.handle.get(), CURLOPT_WRITEDATA, &request);
}

long status(const Exchange& request) {
  long code = 0;
  curl_easy_getinfo(request.handle.get(), CURLINFO_RESPONSE_CODE, &code);
  return code;
}

std::string answeredAddress(const Exchange& request) {
  const char* effective = nullptr;
  curl_easy_getinfo(request.handle.get(), CURLINFO_EFFECTIVE_URL, &effective);
  if (effective == nullptr) return {};
  // After a redirect libcurl writes the credentials it sends into the
  // address; they are no part of where the answer came from.
  Url url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, effective, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK) {
    return base::format("(неразборчивый адрес %q)", base::HideURLPassword(effective));
  }
  return shownAddress(url, effective);
}

void noRedirects(Exchange& request) { curl_easy_setopt(request.handle.get(), CURLOPT_FOLLOWLOCATION, 0L); }

std::optional<base::Error> redirectAnswer(Exchange& request) {
  long code = status(request);
  if (code < 300 || code > 399) return std::nullopt;
  std::string location = redirectTarget(request);
  if (location.empty()) {
    return base::Error::make("сервер ответил перенаправлением %d без адреса; по перенаправлению запрос не повторяется",
                             code);
  }
  return base::Error::make("сервер ответил перенаправлением %d на %s; по перенаправлению запрос не повторяется", code,
                           location);
}

base::Error requestError(const std::string& method, const std::string& address, const Exchange& request,
                         CURLcode code) {
  const std::string shownUrl = base::HideURLPassword(address);
  if (request.bodyCut) {
    return base::Error::make("%s %q: ответ сервера с кодом %d длиннее 1 МиБ, чтение прервано; начало ответа:\n%s",
                             method, shownUrl, status(request), request.body);
  }
  std::string location = lastAddress(request);
  if (code == CURLE_UNSUPPORTED_PROTOCOL && location.starts_with("http:")) {
    return base::Error::make(
        "%s %q: сервер перенаправил запрос на незащищённый адрес %s, перенаправление с https на http не "
        "выполняется",
        method, shownUrl, location);
  }
  return base::Error::make("%s %q: %s", method, shownUrl,
                           curl::errorText(request.handle.get(), code, request.errorBuffer.data()));
}

}  // namespace transfer::http
