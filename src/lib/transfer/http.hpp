#pragma once
// One HTTP request of the program's own (downloads and uploads by URL,
// WebDAV, Vault, the web server check) on top of the shared settings of
// lib/transfer/curl: the request is a plain record, one call performs it and
// gives back the answer, and the error texts of failed requests are made
// from that answer. libcurl's handles live and die inside perform(), so no
// libcurl type shows here.
//
//   transfer::http::Request request;
//   request.method = "PROPFIND";
//   request.url = wire;
//   request.headers = {"Depth: 0"};
//   request.basicAuth = transfer::http::BasicAuth{user, pass};
//   request.followRedirects = false;
//   auto answer = transfer::http::perform(request);   // an error: nothing was sent
//   if (answer && answer->failure) ... transfer::http::requestError("Propfind", shown, *answer) ...

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "lib/transfer/connections.hpp"
#include "lib/transfer/rangeBody.hpp"
#include "lib/transfer/rateLimit.hpp"

namespace transfer::http {

// Answers kept in memory are read up to this size (1 MiB): a server that
// streams without end can neither exhaust the memory nor hold the run.
inline constexpr std::size_t kMaxBodyBytes = 1 << 20;

// Appends a piece of an answer's body as far as kMaxBodyBytes allow in all;
// false when the piece goes beyond them.
bool appendBounded(std::string& body, std::string_view piece);

// A transfer that moves no byte for this many seconds fails, and so does one
// that keeps below the pace check's average over that many seconds (see
// lib/transfer/curl.hpp): 600, or what TAVREL_STALL_SECONDS sets for tests.
long stallSeconds();

struct BasicAuth {
  std::string user;
  std::string pass;
};

// A body streamed as it is read: fills `into` with its next bytes and says
// how many (0 at its end), or nothing to end the transfer as a failure (the
// callback keeps why). Sent without a declared length, and never rewound.
using ReadBody = std::function<std::optional<std::size_t>(std::span<char> into)>;

struct Answer;

// Takes the final answer's body piece by piece in place of the collected
// body; `head` is the answer as its head told it when the body began
// (status, redirects, content type, address). false ends the transfer.
using WriteBody = std::function<bool(const Answer& head, std::string_view piece)>;

// The request's body: none, a text of its own, a stream, or a range of a
// file (declared length, rewound when libcurl sends it again).
using Body = std::variant<std::monostate, std::string, ReadBody, RangeBody*>;

// One request on a handle with the shared settings (certificates, proxy,
// connect time-out, HTTP/2 over TLS, at most ten redirects with credentials
// kept to the first host, the stall limit and the pace check; no limit on
// the whole transfer unless timeoutSeconds sets one).
struct Request {
  // "HEAD" asks for no body. The method libcurl derives from the body (GET
  // without one, POST with a text, PUT with a stream or a range) goes
  // unnamed; any other is sent by name.
  std::string method = "GET";
  // The address as it goes on the wire; a redirect from an https address is
  // followed only to https.
  std::string url;
  // The address parsed first by the transfer's own parser, so that one it
  // cannot take fails before anything is sent; off, libcurl's own checks
  // fail the transfer.
  bool checkAddress = true;
  // "Name: value" lines besides those libcurl adds; "Name:" drops one it
  // would send.
  std::vector<std::string> headers;
  std::optional<BasicAuth> basicAuth;  // sent even when its values are empty
  // Off for requests that change the server (PUT, MKCOL): a redirect answer
  // is then taken as the answer, since libcurl would turn a PUT answered
  // 303 into a GET of the new address.
  bool followRedirects = true;
  Body body;
  WriteBody sink;  // null: the body is collected in Answer::body, bounded
  // Each header line of each answer, redirects' answers among them.
  std::function<void(std::string_view line)> onHeaderLine;
  Connections* connections = nullptr;       // shared with other requests of this thread
  const std::atomic<bool>* stop = nullptr;  // true: the transfer ends (looked at with every chunk and each second)
  long stallSeconds = 0;                    // above 0: the stall limit and pace window in place of stallSeconds()
  long timeoutSeconds = 0;                  // above 0: the whole transfer's limit
  bool freshConnection = false;             // a connection of its own, not one kept from earlier requests
  long receiveBufferBytes = 0;              // above 0: libcurl's buffer for the answer's body
  long sendBufferBytes = 0;                 // above 0: libcurl's buffer for the request's body
  // Shared with the other requests of one file: the bodies sent and
  // received are held to it, and the pace check expects no more than its
  // share. Null: no limit.
  RateLimit* rateLimit = nullptr;
};

// Why a transfer ended without a whole answer.
struct Failure {
  std::string text;              // libcurl's reason, the pace check named when it ended the transfer
  bool transient = false;        // worth another try: no connection, a broken transfer, a time-out, a failed handshake
  bool couldNotConnect = false;  // no connection was made, so nothing reached the server
  // The transfer broke, timed out or was ended after the request may have
  // gone out: the server may have acted on it while its answer was lost.
  bool mayBeLost = false;
  // A redirect from https to this plain http address (password hidden) was
  // refused; empty otherwise.
  std::string refusedRedirect;
};

struct Answer {
  long status = 0;       // of the final answer; 0 when none came
  std::string body;      // collected when the request has no sink, at most kMaxBodyBytes
  bool bodyCut = false;  // the body went on beyond that, and the transfer was ended there
  std::optional<std::chrono::milliseconds> retryAfter;  // the Retry-After header, as seconds or a date from now
  // The address that gave the answer (after redirects that were followed,
  // the last of them) without user name and password.
  std::string answeredAddress;
  // For an answer that is a redirect (3xx): the address its Location points
  // to, resolved against the address that answered, its password hidden;
  // empty when it names none.
  std::string redirectTarget;
  std::string contentType;          // empty when the answer states none
  long redirects = 0;               // redirects followed
  std::int64_t contentLength = -1;  // as the answer states it; -1 when it states none
  std::optional<Failure> failure;   // the transfer did not end with a whole answer
};

// Performs the request. An error means nothing was sent: no handle, an
// address the parser refuses, no memory for the headers. Everything after
// that, failures of the transfer included, is in the answer.
[[nodiscard]] base::Result<Answer> perform(const Request& request);

// For an answer that is a redirect (3xx): an error naming the status and
// the address it points to; nothing for any other answer.
std::optional<base::Error> redirectAnswer(const Answer& answer);

// "<Method> "<url>": <reason>" for a request that got no usable answer, the
// address with its password hidden (base::HideURLPassword). For an answer
// whose body was cut the reason names the status and holds the body's
// beginning; a redirect from https to http that was refused is named as
// such.
base::Error requestError(const std::string& method, const std::string& address, const Answer& answer);

}  // namespace transfer::http
