#include "lib/transfer/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>

#include "base/text.hpp"
#include "lib/transfer/curl.hpp"
#include "lib/transfer/urls.hpp"

namespace transfer::http {

namespace {

using Url = std::unique_ptr<CURLU, void (*)(CURLU*)>;

// One request under way: the handle and what it points into, which stay
// where they are until the handle is gone.
struct Transfer {
  explicit Transfer(const Request& r) : request(r) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  const Request& request;
  // Before the handle, which points into them until it goes.
  curl::HeaderList headers;
  std::array<char, CURL_ERROR_SIZE> errorBuffer{};
  curl::Easy handle;
  Answer answer;
  bool bodyBegun = false;
};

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

const char* effectiveURL(CURL* handle) {
  const char* effective = nullptr;
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
  return effective;
}

// The address the last answer's Location points to, resolved against the
// address that answered; empty when the answer names none.
std::string redirectTarget(CURL* handle) {
  curl_header* location = nullptr;
  if (curl_easy_header(handle, "Location", 0, CURLH_HEADER, -1, &location) != CURLHE_OK || location == nullptr) {
    return {};
  }
  const char* answered = effectiveURL(handle);
  Url url(curl_url(), curl_url_cleanup);
  if (!url || (answered != nullptr && curl_url_set(url.get(), CURLUPART_URL, answered, 0) != CURLUE_OK) ||
      curl_url_set(url.get(), CURLUPART_URL, location->value, 0) != CURLUE_OK) {
    return base::format("(неразборчивый адрес %q)", base::HideURLPassword(location->value));
  }
  return shownAddress(url, location->value);
}

// The address of the last request libcurl meant to make: after a redirect
// it refused to follow, the address it was sent to.
std::string lastAddress(CURL* handle) {
  const char* effective = effectiveURL(handle);
  if (effective == nullptr) return {};
  Url url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, effective, 0) != CURLUE_OK) return {};
  return shownAddress(url, effective);
}

std::string answeredAddress(CURL* handle) {
  const char* effective = effectiveURL(handle);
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

// What the final answer's head said: known once its body begins, and again
// when the transfer is over.
void readHead(CURL* handle, Answer& answer) {
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &answer.redirects);
  const char* type = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) {
    answer.contentType = type;
  }
  answer.answeredAddress = answeredAddress(handle);
}

// The body's stream or range; null when it has none (an empty callback or a
// null range counts as no body).
const ReadBody* streamOf(const Body& body) {
  const auto* stream = std::get_if<ReadBody>(&body);
  return stream != nullptr && *stream ? stream : nullptr;
}

RangeBody* rangeOf(const Body& body) {
  RangeBody* const* range = std::get_if<RangeBody*>(&body);
  return range != nullptr ? *range : nullptr;
}

std::size_t receiveBody(char* data, std::size_t size, std::size_t count, void* target) {
  auto* transfer = static_cast<Transfer*>(target);
  std::string_view piece(data, size * count);
  // The piece is in already; waiting before taking it holds the server
  // back through the connection's flow control.
  if (RateLimit* limit = transfer->request.rateLimit;
      limit != nullptr && !limit->pay(static_cast<std::int64_t>(piece.size()), transfer->request.stop)) {
    return 0;  // ends the transfer
  }
  if (transfer->request.sink) {
    if (!transfer->bodyBegun) {
      transfer->bodyBegun = true;
      readHead(transfer->handle.get(), transfer->answer);
    }
    return transfer->request.sink(transfer->answer, piece) ? piece.size() : 0;
  }
  if (appendBounded(transfer->answer.body, piece)) return piece.size();
  transfer->answer.bodyCut = true;
  return 0;  // ends the transfer
}

std::size_t sendStream(char* buffer, std::size_t size, std::size_t count, void* data) {
  auto* transfer = static_cast<Transfer*>(data);
  const ReadBody* stream = streamOf(transfer->request.body);
  if (stream == nullptr) return CURL_READFUNC_ABORT;
  std::size_t room = size * count;
  // A stream counts its bytes (on a progress line, say) as it hands them
  // over, so the room is paid for before it is filled: at most the last
  // two reads of the body pay for more than they fill, a quantum each.
  if (RateLimit* limit = transfer->request.rateLimit) {
    room = std::min(room, limit->quantum());
    if (!limit->pay(static_cast<std::int64_t>(room), transfer->request.stop)) return CURL_READFUNC_ABORT;
  }
  std::optional<std::size_t> got = (*stream)(std::span<char>(buffer, room));
  if (!got) return CURL_READFUNC_ABORT;
  return std::min(*got, room);
}

std::size_t receiveHeader(char* data, std::size_t size, std::size_t count, void* target) {
  auto* transfer = static_cast<Transfer*>(target);
  transfer->request.onHeaderLine(std::string_view(data, size * count));
  return size * count;
}

// The method libcurl sends for a body of this kind unless it is told another.
std::string_view methodOfBody(const Body& body) {
  if (std::holds_alternative<std::string>(body)) return "POST";
  if (streamOf(body) != nullptr || rangeOf(body) != nullptr) return "PUT";
  return "GET";
}

void setMethodAndBody(Transfer& transfer) {
  CURL* h = transfer.handle.get();
  const Request& request = transfer.request;
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    return;
  }
  if (const auto* text = std::get_if<std::string>(&request.body)) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, text->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text->size()));
  } else if (streamOf(request.body) != nullptr) {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, sendStream);
    curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
  } else if (RangeBody* range = rangeOf(request.body)) {
    if (range->rateLimit == nullptr) range->rateLimit = request.rateLimit;
    curl::sendRangeBody(h, *range);
  }
  if (request.method != methodOfBody(request.body)) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
}

// The handle and the address; an error when nothing can be sent.
base::Status open(Transfer& transfer) {
  auto handle = curl::newEasy();
  if (!handle) return std::unexpected(handle.error());
  transfer.handle = std::move(*handle);
  CURL* h = transfer.handle.get();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, transfer.errorBuffer.data());
  const std::string& url = transfer.request.url;
  if (!transfer.request.checkAddress) {
    static_cast<void>(curl::setURL(h, url));  // a refused address fails the transfer
    return {};
  }
  // The same parser as the transfer's, so an address it cannot take fails
  // here, before anything is sent.
  if (auto parsed = urls::EscapedPath(url); !parsed) return std::unexpected(parsed.error());
  if (CURLcode rc = curl::setURL(h, url); rc != CURLE_OK) return base::fail("%s", curl::errorText(rc, nullptr));
  return {};
}

base::Status setHeaders(Transfer& transfer) {
  if (transfer.request.headers.empty()) return {};
  for (const std::string& line : transfer.request.headers) {
    if (!curl::appendHeader(transfer.headers, line)) return base::fail("libcurl: cannot build the request headers");
  }
  curl_easy_setopt(transfer.handle.get(), CURLOPT_HTTPHEADER, transfer.headers.get());
  return {};
}

// Everything of the request besides its address and headers.
void setOptions(Transfer& transfer) {
  CURL* h = transfer.handle.get();
  const Request& request = transfer.request;
  if (request.basicAuth) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(h, CURLOPT_USERNAME, request.basicAuth->user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, request.basicAuth->pass.c_str());
  }
  setMethodAndBody(transfer);
  if (!request.followRedirects) curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, receiveBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  if (request.onHeaderLine) {
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, receiveHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  }
  if (request.connections != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, curl::shareOf(*request.connections));
  curl::stopWhen(h, request.stop);
  if (request.stallSeconds > 0) curl::setStallWindow(h, request.stallSeconds);
  if (request.timeoutSeconds > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT, request.timeoutSeconds);
  if (request.freshConnection) curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  if (request.receiveBufferBytes > 0) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, request.receiveBufferBytes);
  if (request.sendBufferBytes > 0) curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, request.sendBufferBytes);
  if (request.rateLimit != nullptr) curl::setPaceFloor(h, request.rateLimit->shareOfOne());
}

Failure failureOf(Transfer& transfer, CURLcode code) {
  CURL* h = transfer.handle.get();
  Failure failure;
  failure.text = curl::errorText(h, code, transfer.errorBuffer.data());
  failure.transient = curl::isTransient(code);
  failure.couldNotConnect = code == CURLE_COULDNT_CONNECT;
  failure.mayBeLost = curl::mayBeLost(code);
  if (code == CURLE_UNSUPPORTED_PROTOCOL) {
    if (std::string last = lastAddress(h); last.starts_with("http:")) failure.refusedRedirect = std::move(last);
  }
  return failure;
}

Answer finish(Transfer& transfer, CURLcode code) {
  CURL* h = transfer.handle.get();
  Answer& answer = transfer.answer;
  readHead(h, answer);
  answer.retryAfter = curl::retryAfter(h);
  curl_off_t length = -1;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    answer.contentLength = static_cast<std::int64_t>(length);
  }
  if (answer.status >= 300 && answer.status <= 399) answer.redirectTarget = redirectTarget(h);
  if (code != CURLE_OK) answer.failure = failureOf(transfer, code);
  return std::move(answer);
}

}  // namespace

bool appendBounded(std::string& body, std::string_view piece) {
  std::size_t room = kMaxBodyBytes - std::min(body.size(), kMaxBodyBytes);
  body.append(piece.substr(0, room));
  return piece.size() <= room;
}

long stallSeconds() { return curl::stallSeconds(); }

base::Result<Answer> perform(const Request& request) {
  Transfer transfer(request);
  if (auto opened = open(transfer); !opened) return std::unexpected(opened.error());
  if (auto set = setHeaders(transfer); !set) return std::unexpected(set.error());
  setOptions(transfer);
  CURLcode code = curl_easy_perform(transfer.handle.get());
  return finish(transfer, code);
}

std::optional<base::Error> redirectAnswer(const Answer& answer) {
  if (answer.status < 300 || answer.status > 399) return std::nullopt;
  if (answer.redirectTarget.empty()) {
    return base::Error::make("сервер ответил перенаправлением %d без адреса; по перенаправлению запрос не повторяется",
                             answer.status);
  }
  return base::Error::make("сервер ответил перенаправлением %d на %s; по перенаправлению запрос не повторяется",
                           answer.status, answer.redirectTarget);
}

base::Error requestError(const std::string& method, const std::string& address, const Answer& answer) {
  const std::string shownUrl = base::HideURLPassword(address);
  if (answer.bodyCut) {
    return base::Error::make("%s %q: ответ сервера с кодом %d длиннее 1 МиБ, чтение прервано; начало ответа:\n%s",
                             method, shownUrl, answer.status, answer.body);
  }
  if (answer.failure && !answer.failure->refusedRedirect.empty()) {
    return base::Error::make(
        "%s %q: сервер перенаправил запрос на незащищённый адрес %s, перенаправление с https на http не "
        "выполняется",
        method, shownUrl, answer.failure->refusedRedirect);
  }
  return base::Error::make("%s %q: %s", method, shownUrl, answer.failure ? answer.failure->text : std::string());
}

}  // namespace transfer::http
