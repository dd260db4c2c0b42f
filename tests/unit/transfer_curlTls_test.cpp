// What every HTTPS request of the program asks of the system's TLS library.
// Wine's Schannel checks no revocation at all, so the handshake itself cannot
// show the option; the value handed to libcurl is what can be checked here.

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/transfer/curl.hpp"

namespace {

constexpr bool kWindows = std::filesystem::path::preferred_separator == '\\';

TEST(CurlHandles, RevocationIsCheckedBestEffortOnWindowsOnly) {
  // Best effort, not "no revocation check": a certificate known to be revoked
  // must still fail.
  EXPECT_EQ(transfer::curl::sslOptions(), kWindows ? CURLSSLOPT_REVOKE_BEST_EFFORT : 0L);
  EXPECT_EQ(transfer::curl::sslOptions() & CURLSSLOPT_NO_REVOKE, 0L);
  EXPECT_TRUE(transfer::curl::newEasy());
}

}  // namespace
