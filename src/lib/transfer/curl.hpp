#pragma once
// Inside lib/ only: the packages make their requests through
// transfer::http and share connections through transfer::Connections, and
// never see a libcurl type. The S3 client drives libcurl itself with these.
//
// libcurl handles with the settings every request of the program shares:
// certificates verified (system roots, plus SSL_CERT_FILE / SSL_CERT_DIR where
// the system's TLS library reads files; an unreachable revocation list does
// not fail the handshake on Windows), proxy from the environment, 30 s to
// connect including the TLS handshake, HTTP/2 where the server offers it over
// TLS, at most ten redirects with credentials kept to the first host, the
// pace check below, and no limit on the whole transfer. A redirect from https
// to plain http is never followed (setURL).

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace transfer {
class Connections;
struct RangeBody;
}  // namespace transfer

namespace transfer::curl {

// Frees the handle and the pace check newEasy() gave it.
struct EasyDeleter {
  void operator()(CURL* handle) const;
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// Appends one header line to the list; false, with the list unchanged, when
// memory runs out.
bool appendHeader(HeaderList& list, const std::string& line);

// The CURLOPT_SSL_OPTIONS every handle gets: CURLSSLOPT_REVOKE_BEST_EFFORT
// where the platform asks for it, else none.
long sslOptions();

// Initialises libcurl for the process; safe to call more than once.
void globalInit();

// A new handle with the shared settings, or an error when libcurl cannot
// make one. Its pace check follows one transfer: a handle is not reused.
base::Result<Easy> newEasy();

// A transfer that moves no byte for this many seconds fails (libcurl's
// low-speed limit), so a silent peer cannot hang a scheduled job, and so does
// one that moves, both ways together, less than kMinAverageBytesPerSecond on
// average over that many seconds (the pace check), so a peer trickling bytes
// cannot hold it until morning either; a whole transfer that keeps its pace
// has no time limit. 600; the environment variable TAVREL_STALL_SECONDS (1 to
// 600) shortens it. That variable is internal, for tests only, and no user
// setting.
long stallSeconds();

inline constexpr std::int64_t kMinAverageBytesPerSecond = 1024;

// The pace check's record of one transfer: the bytes moved so far and
// samples of that count, about one a second, reaching back one window.
struct PaceWatch {
  struct Sample {
    std::chrono::steady_clock::time_point at;
    std::int64_t moved = 0;
  };
  std::chrono::seconds window{600};  // stallSeconds() when the handle was made
  // The least average over the window: kMinAverageBytesPerSecond, lower for
  // a transfer held back by a rate limit (setPaceFloor).
  std::int64_t minAverage = kMinAverageBytesPerSecond;
  std::deque<Sample> samples;
  std::int64_t moved = 0;
  std::int64_t lastCount = 0;  // libcurl's count of both directions at the last look
  const std::atomic<bool>* stop = nullptr;
  bool tooSlow = false;
};

// Takes libcurl's byte count of both directions at `now`; false (and
// tooSlow set) once the last `window` moved less than the minimum average.
bool keepsPace(PaceWatch& watch, std::int64_t count, std::chrono::steady_clock::time_point now,
               std::chrono::seconds window);

// Gives the handle's transfer a longer stall limit than stallSeconds(), for
// a request whose answer may take long to come while nothing moves (the
// server joining a large file). Both the low-speed limit and the pace check
// take it.
void setStallWindow(CURL* handle, long seconds);

// Lowers the pace check's least average for a transfer that a rate limit
// (lib/transfer/rateLimit.hpp) holds back to its share, bytesPerSecond: half
// of that share, when that is below kMinAverageBytesPerSecond, so that the
// limit itself can never end the transfer as too slow.
void setPaceFloor(CURL* handle, std::int64_t bytesPerSecond);

// Connections, TLS sessions and name look-ups that consecutive requests of
// one thread share. Not for use by two threads at once.
class Share {
 public:
  Share();
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  ~Share();

  // Null when libcurl could not make one: requests then share nothing.
  CURLSH* get() const { return share_; }

 private:
  CURLSH* share_ = nullptr;
};

// The share handle behind connections (connections.cpp); null when libcurl
// could not make one, and requests then share nothing.
CURLSH* shareOf(const Connections& connections);

// Ends the handle's transfer as soon as *flag is true (looked at with every
// chunk and about once a second between). The flag outlives the transfer.
void stopWhen(CURL* handle, const std::atomic<bool>* flag);

// Sets the request's address, and with it the redirects it may follow: from
// an https address only to https ones.
CURLcode setURL(CURL* handle, const std::string& url);

// The text of a libcurl failure, with the details libcurl wrote into the
// handle's error buffer when there are any (the password of an address in
// them hidden).
std::string errorText(CURLcode code, const char* errorBuffer);

// The same for a handle of newEasy(), naming the pace check when that is
// what ended the transfer.
std::string errorText(CURL* handle, CURLcode code, const char* errorBuffer);

// libcurl failures worth another try: no connection, a broken transfer, a
// time-out, a failed handshake (retry.cpp).
bool isTransient(CURLcode code);

// Failures after which the request may have reached the server, and the
// server may have acted on it, while its answer was lost: the connection
// broke or the transfer timed out or was ended after the request went out
// (retry.cpp).
bool mayBeLost(CURLcode code);

// The wait a Retry-After header asks for, as libcurl read it (seconds, or a
// date turned into seconds from now); nothing when the answer had none
// (retry.cpp).
std::optional<std::chrono::milliseconds> retryAfter(CURL* handle);

// Makes the handle's request a PUT whose body is body's range, its length
// declared. body stays where it is until the transfer is over
// (rangeBody.cpp).
void sendRangeBody(CURL* handle, RangeBody& body);

}  // namespace transfer::curl
