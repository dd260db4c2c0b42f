/*
 * Prepares libcurl handles and reads the settings that shape them. newEasy initialises the
 * library, makes a handle and applies the shared options; the caller then sets the address with
 * setURL. As setURL also resets the redirect protocols, a reused handle needs it for each new
 * address. Certificate locations come from the platform layer and the stall limit from
 * stallSeconds.
 */
#include "tools/common/curl.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/tls.hpp"

namespace common::curl {

namespace {

// The options are long because curl_easy_setopt is variadic and reads numbers as long.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kMaxRedirects = 10;
// Both the default and the largest value stallSeconds accepts.
constexpr long kStallSeconds = 600;
constexpr long kLowSpeedLimitBytes = 1;

const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// libcurl takes no CA settings from the environment itself; the platform
// says which extra locations its TLS library honours.
void applyCertificateLocations(CURL* handle) {
  platform::TrustLocations trust = platform::extraTrustLocations();
  // libcurl copies string options, so they outlast the local trust.
  if (!trust.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, trust.caFile.c_str());
  if (!trust.caDir.empty()) curl_easy_setopt(handle, CURLOPT_CAPATH, trust.caDir.c_str());
}

}  // namespace

long stallSeconds() {
  const char* text = environment("TAVREL_STALL_SECONDS");
  if (text == nullptr) return kStallSeconds;
  std::string_view value(text);
  long seconds = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // "30" gives 30; "30s", "0" and "601" fall back to 600. Zero must not pass, since libcurl takes
  // it as no limit.
  if (ec != std::errc() || end != value.data() + value.size() || seconds < 1 || seconds > kStallSeconds) {
    return kStallSeconds;
  }
  return seconds;
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<Easy> newEasy() {
  globalInit();
  Easy handle(curl_easy_init());
  if (!handle) return fail("libcurl: cannot create a handle");
  CURL* h = handle.get();
  // Stops libcurl from using signals for timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 demands that the certificate match the host name.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Works together with the next option: the transfer fails when its speed stays below this many
  // bytes per second for that time.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimitBytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stallSeconds());
  applyCertificateLocations(h);
  return handle;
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

// The buffer's text is more specific, so the generic text for the code serves only when the buffer
// is absent or empty.
std::string errorText(CURLcode code, const char* errorBuffer) {
  if (errorBuffer != nullptr && *errorBuffer != '\0') return errorBuffer;
  return curl_easy_strerror(code);
}

}  // namespace common::curl
