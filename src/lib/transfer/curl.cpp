/*
 * Creates libcurl handles with common defaults and ends transfers that are cancelled or too slow.
 * newEasy attaches one PaceWatch to a handle both as private data, where the setters and errorText
 * find it, and as progress data, which libcurl passes to checkTransfer while the transfer runs.
 * When checkTransfer returns 1, libcurl fails with CURLE_ABORTED_BY_CALLBACK, and the tooSlow mark
 * in the watch lets errorText explain a slow transfer.
 */
#include "lib/transfer/curl.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "base/format.hpp"
#include "base/text.hpp"
#include "platform/tls.hpp"

namespace transfer::curl {

namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kMaxRedirects = 10;
constexpr long kStallSeconds = 600;
constexpr long kLowSpeedLimitBytes = 1;

// An empty variable counts as unset.
const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// libcurl takes no CA settings from the environment itself; the platform
// says which extra locations its TLS library honours.
void applyCertificateLocations(CURL* handle) {
  // An empty location leaves libcurl's own default in place. libcurl copies the strings, so trust
  // may go out of scope afterwards.
  platform::TrustLocations trust = platform::extraTrustLocations();
  if (!trust.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, trust.caFile.c_str());
  if (!trust.caDir.empty()) curl_easy_setopt(handle, CURLOPT_CAPATH, trust.caDir.c_str());
}

// Null when the handle has no watch, so callers test the result.
PaceWatch* paceWatchOf(CURL* handle) {
  char* data = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_PRIVATE, &data) != CURLE_OK) return nullptr;
  return reinterpret_cast<PaceWatch*>(data);
}

int checkTransfer(void* data, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                  curl_off_t uploaded) {
  static_cast<void>(downloadTotal);
  static_cast<void>(uploadTotal);
  auto* watch = static_cast<PaceWatch*>(data);
  if (watch->stop != nullptr && watch->stop->load(std::memory_order_relaxed)) return 1;
  // Both directions count together, so a long upload with no answer yet still shows progress.
  bool paced = keepsPace(*watch, static_cast<std::int64_t>(downloaded + uploaded), std::chrono::steady_clock::now(),
                         watch->window);
  return paced ? 0 : 1;
}

}  // namespace

void EasyDeleter::operator()(CURL* handle) const {
  // The watch is fetched while the handle is still valid, and deleted only after the cleanup,
  // during which libcurl may still call the progress callback.
  PaceWatch* watch = paceWatchOf(handle);
  curl_easy_cleanup(handle);
  delete watch;
}

// Judges the average over a sliding window, so short pauses are forgiven. With minAverage 100 and
// a window of 600 seconds, at least 60000 bytes must have moved since the oldest sample kept. No
// verdict falls before a whole window has passed.
bool keepsPace(PaceWatch& watch, std::int64_t count, std::chrono::steady_clock::time_point now,
               std::chrono::seconds window) {
  // libcurl counts each request of a redirect chain from zero.
  watch.moved += count >= watch.lastCount ? count - watch.lastCount : count;
  watch.lastCount = count;
  // At most one sample a second is kept, so the queue's length depends on the window and not on
  // how often libcurl calls.
  if (watch.samples.empty() || now - watch.samples.back().at >= std::chrono::seconds(1)) {
    watch.samples.push_back({now, watch.moved});
  }
  // Keep the newest sample that lies a whole window back, and those after it.
  while (watch.samples.size() >= 2 && now - watch.samples[1].at >= window) watch.samples.pop_front();
  const PaceWatch::Sample& oldest = watch.samples.front();
  if (now - oldest.at < window) return true;
  if (watch.moved - oldest.moved >= watch.minAverage * window.count()) return true;
  watch.tooSlow = true;
  return false;
}

void stopWhen(CURL* handle, const std::atomic<bool>* flag) {
  if (PaceWatch* watch = paceWatchOf(handle)) watch->stop = flag;
}

void setPaceFloor(CURL* handle, std::int64_t bytesPerSecond) {
  if (PaceWatch* watch = paceWatchOf(handle)) {
    // Half the rate leaves room for a transfer that is itself held to that rate. A rate of 1
    // halves to 0 and is raised to 1; high rates are capped at the usual floor.
    watch->minAverage = std::clamp<std::int64_t>(bytesPerSecond / 2, 1, kMinAverageBytesPerSecond);
  }
}

// Sets libcurl's own stall check and the watch together, so both use the same period. Zero turns
// both off.
void setStallWindow(CURL* handle, long seconds) {
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, seconds);
  if (PaceWatch* watch = paceWatchOf(handle)) watch->window = std::chrono::seconds(seconds);
}

Share::Share() {
  globalInit();
  share_ = curl_share_init();
  if (share_ != nullptr) {
    // No lock callbacks are registered, so handles using this share must not run on two threads at
    // once.
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
}

Share::~Share() {
  // libcurl refuses to free a share still in use, so the easy handles attached to it must be gone
  // first.
  if (share_ != nullptr) curl_share_cleanup(share_);
}

long stallSeconds() {
  const char* text = environment("TAVREL_STALL_SECONDS");
  if (text == nullptr) return kStallSeconds;
  std::string_view value(text);
  long seconds = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // Only a whole number from 1 to 600 is taken, so the variable can shorten the wait but not
  // lengthen it: "45" gives 45, while "45s", "0" and "900" give 600.
  if (ec != std::errc() || end != value.data() + value.size() || seconds < 1 || seconds > kStallSeconds) {
    return kStallSeconds;
  }
  return seconds;
}

long sslOptions() { return platform::revocationBestEffort() ? CURLSSLOPT_REVOKE_BEST_EFFORT : 0L; }

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

base::Result<Easy> newEasy() {
  globalInit();
  Easy handle(curl_easy_init());
  if (!handle) return base::fail("libcurl: cannot create a handle");
  CURL* h = handle.get();
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // This check catches a transfer that has practically stopped; the watch below also catches one
  // that trickles on under its minimum average.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimitBytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stallSeconds());
  auto* watch = new PaceWatch;
  watch->window = std::chrono::seconds(stallSeconds());
  // From here the watch belongs to the handle, and EasyDeleter frees it.
  curl_easy_setopt(h, CURLOPT_PRIVATE, watch);
  // Without this libcurl never calls checkTransfer, and neither the stop flag nor the pace would
  // be noticed.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, checkTransfer);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, watch);
  applyCertificateLocations(h);
  if (long options = sslOptions(); options != 0) curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, options);
  return handle;
}

bool appendHeader(HeaderList& list, const std::string& line) {
  // On failure the old list is untouched and still owned by the caller's list.
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  // Released before the reset because appending to a non-empty list returns the same head, which
  // reset would otherwise free.
  static_cast<void>(list.release());
  list.reset(grown);
  return true;
}

CURLcode setURL(CURL* handle, const std::string& url) {
  // An https address keeps its redirects on https: a redirect to plain http
  // fails before anything is requested over it.
  constexpr std::string_view kSecure = "https://";
  bool secure = url.size() >= kSecure.size() &&
                std::equal(kSecure.begin(), kSecure.end(), url.begin(), [](char a, char b) { return a == (b | 0x20); });
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  return curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
}

std::string errorText(CURLcode code, const char* errorBuffer) {
  // libcurl's own texts name hosts, not user parts; should one ever quote a
  // whole address, its password stays hidden all the same.
  if (errorBuffer != nullptr && *errorBuffer != '\0') return base::HideURLPasswords(errorBuffer);
  return curl_easy_strerror(code);
}

std::string errorText(CURL* handle, CURLcode code, const char* errorBuffer) {
  const PaceWatch* watch = paceWatchOf(handle);
  // A cancelled transfer ends with the same code; tooSlow tells the two apart.
  if (code == CURLE_ABORTED_BY_CALLBACK && watch != nullptr && watch->tooSlow) {
    return base::format("передача шла медленнее %d байт/с в среднем за последние %d с и прервана", watch->minAverage,
                        static_cast<std::int64_t>(watch->window.count()));
  }
  return errorText(code, errorBuffer);
}

}  // namespace transfer::curl
