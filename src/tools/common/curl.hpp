#pragma once
// libcurl handles with the settings every request of the program shares:
// certificates verified (system roots, plus SSL_CERT_FILE / SSL_CERT_DIR where
// the system's TLS library reads files), proxy from the environment, 30 s to
// connect including the TLS handshake, HTTP/2 where the server offers it over
// TLS, at most ten redirects with credentials kept to the first host, and no
// limit on the whole transfer. A redirect from https to plain http is never
// followed (setURL).

#include <curl/curl.h>

#include <memory>
#include <string>

#include "tools/common/error.hpp"

namespace common::curl {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// Initialises libcurl for the process; safe to call more than once.
void globalInit();

// A new handle with the shared settings, or an error when libcurl cannot
// make one.
Result<Easy> newEasy();

// A transfer that moves no byte for this many seconds fails (libcurl's
// low-speed limit), so a silent peer cannot hang a scheduled job; a whole
// transfer still has no time limit. 600; the environment variable
// TAVREL_STALL_SECONDS (1 to 600) shortens it. That variable is internal, for
// tests only, and no user setting.
long stallSeconds();

// Sets the request's address, and with it the redirects it may follow: from
// an https address only to https ones.
CURLcode setURL(CURL* handle, const std::string& url);

// The text of a libcurl failure, with the details libcurl wrote into the
// handle's error buffer when there are any.
std::string errorText(CURLcode code, const char* errorBuffer);

}  // namespace common::curl
