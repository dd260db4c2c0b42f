#pragma once
// Being replaced by http.hpp's request record: the request on a handle that
// each caller sets up itself. One HTTP request of the program's own (WebDAV, Vault, the web server
// check) on top of the shared libcurl settings: its headers, basic
// authentication, the answer's body (bounded) and status, and the error
// texts of failed requests.

#include <curl/curl.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "lib/transfer/curl.hpp"
#include "lib/transfer/http.hpp"

namespace transfer::http {

// A request on a handle with the shared settings (among them the stall
// limit: a transfer that moves no byte for ten minutes fails, while a whole
// transfer has no time limit). The address goes on the wire as it is.
// libcurl keeps pointers into the request, so it stays where it was made.
struct Exchange {
  Exchange() = default;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  curl::HeaderList headers;  // before the handle, which points into it until it goes
  curl::Easy handle;
  std::array<char, CURL_ERROR_SIZE> errorBuffer{};
  std::string body;      // the answer's body when collectBody() was asked for, at most kMaxBodyBytes
  bool bodyCut = false;  // the body went on beyond that, and the transfer was ended there
};

// A fresh handle with the shared settings and the error buffer; no address
// yet.
base::Status start(Exchange& request);

// start() with the address, checked by the transfer's own parser first.
base::Status prepare(Exchange& request, const std::string& wireUrl);

// The request's headers besides those libcurl adds: "Name: value" lines,
// "Name:" to drop one libcurl would send. Fails only when memory runs out.
base::Status setHeaders(Exchange& request, const std::vector<std::string>& lines);

// HTTP basic authentication with these values, also when they are empty.
void setBasicAuth(Exchange& request, const std::string& user, const std::string& pass);

// Keeps the answer's body in request.body; a longer one than kMaxBodyBytes
// ends the transfer with its beginning kept and request.bodyCut set.
void collectBody(Exchange& request);

// The status code of the final answer, or 0 when none came.
long status(const Exchange& request);

// The address that gave the last answer (after redirects that were
// followed, the last of them) without user name and password; empty before
// any answer.
std::string answeredAddress(const Exchange& request);

// For requests that change the server (PUT, MKCOL): a redirect answer is
// taken as the answer and not followed, since libcurl would turn a PUT
// answered 303 into a GET of the new address.
void noRedirects(Exchange& request);

// For an answer that is a redirect (3xx): an error naming the status and
// the address it points to; nothing for any other answer.
std::optional<base::Error> redirectAnswer(Exchange& request);

// "<Method> "<url>": <reason>" for a request that got no usable answer, the
// address with its password hidden (base::HideURLPassword). For
// an answer whose body was cut the reason names the status and holds the
// body's beginning; a redirect from https to http that was refused is named
// as such.
base::Error requestError(const std::string& method, const std::string& address, const Exchange& request, CURLcode code);

}  // namespace transfer::http
