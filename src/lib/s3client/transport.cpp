#include "lib/s3client/transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <optional>

#include "base/text.hpp"
#include "lib/s3client/digest.hpp"
#include "lib/s3client/xml.hpp"
#include "lib/transfer/curl.hpp"
#include "lib/transfer/rangeBody.hpp"
#include "platform/crypto.hpp"

namespace s3client {

namespace {

// Error documents and every answer we parse are small. A longer body is no
// answer of S3's: reading it is stopped, so that a peer that never stops
// sending cannot hold the run.
constexpr std::size_t kMaxBodyKept = 1 << 20;

bool isCancelled(const TransferHooks& hooks) {
  return hooks.cancelled != nullptr && hooks.cancelled->load(std::memory_order_relaxed);
}

// ---- Answer callbacks --------------------------------------------------------

struct Answer {
  Response* response;
  bool cut = false;  // the body went on beyond kMaxBodyKept and the transfer was ended there
};

std::size_t keepBody(char* data, std::size_t size, std::size_t count, void* target) {
  auto* answer = static_cast<Answer*>(target);
  std::string& body = answer->response->body;
  std::size_t bytes = size * count;
  std::size_t room = kMaxBodyKept - std::min(body.size(), kMaxBodyKept);
  body.append(data, std::min(bytes, room));
  if (bytes <= room) return bytes;
  answer->cut = true;
  return 0;  // ends the transfer
}

bool startsWithNoCase(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), line.begin(), [](char a, char b) { return a == (b | 0x20); });
}

// The answer's headers that say what was stored: the ETag and how the object
// is encrypted (the ETag is no MD5 under KMS or customer keys).
std::size_t keepAnswerHeaders(char* data, std::size_t size, std::size_t count, void* target) {
  auto* response = static_cast<Response*>(target);
  std::size_t bytes = size * count;
  std::string_view line(data, bytes);
  auto valueAfter = [line](std::size_t nameLength) {
    std::string_view value = line.substr(nameLength);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    return std::string(value);
  };
  constexpr std::string_view kEtag = "etag:";
  constexpr std::string_view kEncryption = "x-amz-server-side-encryption:";
  constexpr std::string_view kCustomerKey = "x-amz-server-side-encryption-customer-algorithm:";
  if (line.starts_with("HTTP/")) {  // a new answer (after 100 Continue, say) starts afresh
    response->etag.clear();
    response->serverSideEncryption.clear();
    response->customerKey = false;
  } else if (startsWithNoCase(line, kEtag)) {
    response->etag = valueAfter(kEtag.size());
  } else if (startsWithNoCase(line, kEncryption)) {
    response->serverSideEncryption = valueAfter(kEncryption.size());
  } else if (startsWithNoCase(line, kCustomerKey)) {
    response->customerKey = true;
  }
  return bytes;
}

// ---- One try ------------------------------------------------------------------

struct Outcome {
  Response response;
  std::optional<base::Error> error;
  bool transient = false;
  bool answered = false;  // the service answered; the error is its answer
  bool damaged = false;   // BadDigest: tried again a counted few times only
  std::optional<transfer::Milliseconds> retryAfter;
};

// BadDigest: the bytes that arrived are not those sent; sending them again
// is what S3 asks for. It says nothing of the service being down, so it
// does not count as an outage.
bool isDamaged(const std::optional<ServiceError>& error) { return error && error->Code == "BadDigest"; }

bool isTransientAnswer(long status, const std::optional<ServiceError>& error) {
  if (transfer::IsTransientStatus(status)) return true;
  if (!error) return false;
  return error->Code == "RequestTimeout" || error->Code == "SlowDown" || error->Code == "InternalError" ||
         error->Code == "ServiceUnavailable" || isDamaged(error);
}

base::Result<std::string> payloadHashOf(const Request& request) {
  if (request.fileBody.file != nullptr) return std::string(kUnsignedPayload);
  if (request.textBody.empty()) return std::string(kEmptyPayloadHash);
  auto digest = platform::sha256(request.textBody);
  if (!digest) return std::unexpected(digest.error());
  return base::HexLower(*digest);
}

// The request's own headers plus the three every signed request carries.
base::Result<std::vector<Header>> signedHeaders(const Connection& connection, const Request& request,
                                                const Location& location, const std::string& region,
                                                const std::string& bodyMd5) {
  auto hashed = payloadHashOf(request);
  if (!hashed) return std::unexpected(hashed.error());
  const std::string& payloadHash = *hashed;
  std::string date = amzDate(std::chrono::system_clock::now());
  std::vector<Header> headers = request.headers;
  if (!bodyMd5.empty()) headers.push_back({"Content-MD5", base64(bodyMd5)});
  headers.push_back({"Host", location.hostHeader});
  headers.push_back({"x-amz-date", date});
  headers.push_back({"x-amz-content-sha256", payloadHash});
  SigningInput input{request.method, location.path, canonicalQuery(request.query), headers, payloadHash};
  auto authorizationValue = authorization(connection.credentials, region, date, input);
  if (!authorizationValue) return std::unexpected(authorizationValue.error());
  headers.push_back({"Authorization", *authorizationValue});
  return headers;
}

void setMethod(CURL* h, const Request& request, transfer::RangeBody& body) {
  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "PUT") {
    transfer::curl::sendRangeBody(h, body);
  } else if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.textBody.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.textBody.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

Outcome sendOnce(const Connection& connection, Session& session, const Request& request, const std::string& region,
                 const TransferHooks& hooks, std::int64_t& reported) {
  Outcome outcome;
  auto easy = transfer::curl::newEasy();
  if (!easy) return Outcome{{}, easy.error(), false, false, false, {}};
  // Hashed on every try, just before it goes out: the digest is that of the
  // bytes sent, even when the file changed since an earlier try.
  std::string bodyMd5;
  if (request.fileBody.file != nullptr) {
    auto digest = rangeMd5(request.fileBody);
    if (!digest) return Outcome{{}, digest.error(), false, false, false, {}};
    bodyMd5 = std::move(*digest);
  }
  Location location = locate(connection.endpoint, request.bucket, request.key);
  auto headers = signedHeaders(connection, request, location, region, bodyMd5);
  if (!headers) return Outcome{{}, headers.error(), false, false, false, {}};
  transfer::curl::HeaderList headerList;
  for (const Header& header : *headers) {
    std::string line = header.name + ": " + header.value;
    headerList.reset(curl_slist_append(headerList.release(), line.c_str()));
  }

  CURL* h = easy->get();
  std::string query = canonicalQuery(request.query);
  std::string url = urlOf(location) + (query.empty() ? "" : "?" + query);
  std::array<char, CURL_ERROR_SIZE> errorBuffer{};
  transfer::RangeBody body{request.fileBody.file,
                           request.fileBody.offset,
                           request.fileBody.length,
                           &request.beforeLastByte,
                           &hooks.onBytesSent,
                           hooks.cancelled,
                           &reported,
                           hooks.rateLimit,
                           0,
                           {}};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_SHARE, transfer::curl::shareOf(session));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer.data());
  // A signature holds for one host and path: a redirect is reported, not followed.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keys may hold "." and ".." segments, which must reach S3 as written.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, "tavrel/" TAVREL_VERSION);
  transfer::curl::stopWhen(h, hooks.cancelled);
  if (hooks.rateLimit != nullptr) transfer::curl::setPaceFloor(h, hooks.rateLimit->shareOfOne());
  Answer answer{&outcome.response};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keepBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, keepAnswerHeaders);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &outcome.response);
  setMethod(h, request, body);

  CURLcode code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &outcome.response.status);
  curl_off_t contentLength = -1;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength) == CURLE_OK) {
    outcome.response.contentLength = contentLength;
  }
  outcome.response.bodyMd5 = bodyMd5;
  outcome.retryAfter = transfer::curl::retryAfter(h);
  if (code != CURLE_OK) {
    if (answer.cut) {
      // Not tried again: the same peer would send the same again.
      outcome.error = base::Error::make("S3 ответил %d: ответ длиннее 1 МиБ, чтение прервано", outcome.response.status);
    } else if (!body.error.empty()) {
      outcome.error = base::Error(body.error);
    } else if (isCancelled(hooks)) {
      outcome.error = base::Error("прервано");
    } else {
      outcome.error = base::Error(transfer::curl::errorText(h, code, errorBuffer.data()));
      outcome.transient = transfer::curl::isTransient(code);
    }
    return outcome;
  }
  long status = outcome.response.status;
  std::optional<ServiceError> serviceError = parseError(outcome.response.body);
  if (status < 200 || status > 299 || serviceError) {
    outcome.error = answerError(status, outcome.response.body);
    outcome.transient = isTransientAnswer(status, serviceError);
    outcome.damaged = isDamaged(serviceError);
    outcome.answered = true;
  } else if (!bodyMd5.empty()) {
    outcome.error = etagMismatch(outcome.response, bodyMd5);
  }
  return outcome;
}

}  // namespace

base::Result<Response> send(const Connection& connection, Session& session, const Request& request,
                            const std::string& region, const RetryPolicy& policy, const TransferHooks& hooks) {
  std::int64_t reported = 0;
  Outcome last;
  transfer::Tried tried = transfer::TryWithRetries(
      policy, hooks.cancelled,
      [&](int) {
        last = sendOnce(connection, session, request, region, hooks, reported);
        return transfer::Try{last.error, last.transient, last.damaged, last.retryAfter};
      },
      hooks.outage, hooks.what.empty() ? "запрос " + request.method : hooks.what);
  last.response.attempts = tried.attempts;
  if (!tried.error) return last.response;
  if (last.answered && request.answerIsResult) return last.response;
  if (!tried.tellsTries()) return std::unexpected(*tried.error);
  return base::fail(base::Error::wrap(*tried.error, "%w (%s)", transfer::TriesText(tried)));
}

bool succeeded(const Response& answer) {
  return answer.status >= 200 && answer.status <= 299 && !parseError(answer.body);
}

base::Error answerFailure(const Response& answer) {
  base::Error error = answerError(answer.status, answer.body);
  if (answer.attempts <= 1) return error;
  return base::Error::wrap(error, "%w (попыток: %d)", answer.attempts);
}

}  // namespace s3client
