#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "lib/transfer/curl.hpp"

namespace {

using transfer::curl::keepsPace;
using transfer::curl::PaceWatch;
using namespace std::chrono_literals;

constexpr std::chrono::seconds kWindow = 600s;

// Feeds the check libcurl's count, as a function of the time since the
// start, every quarter of a second for an hour; the time at which the
// transfer is ended, or nothing.
std::optional<std::chrono::milliseconds> endedAt(const std::function<std::int64_t(std::chrono::milliseconds)>& count,
                                                 std::int64_t minAverage = transfer::curl::kMinAverageBytesPerSecond) {
  PaceWatch watch;
  watch.minAverage = minAverage;
  auto start = std::chrono::steady_clock::time_point{} + 1000h;
  for (std::chrono::milliseconds t{0}; t <= 1h; t += 250ms) {
    if (!keepsPace(watch, count(t), start + t, kWindow)) {
      EXPECT_TRUE(watch.tooSlow);
      return t;
    }
  }
  EXPECT_FALSE(watch.tooSlow);
  return std::nullopt;
}

std::int64_t perSecond(std::chrono::milliseconds t, std::int64_t rate) { return rate * t.count() / 1000; }

TEST(PaceCheck, ASteadyTransferAboveOneKiBPerSecondRunsOn) {
  EXPECT_EQ(endedAt([](auto t) { return perSecond(t, 1100); }), std::nullopt);
  // Bursts of 128 KiB every two minutes average about 1.07 KiB/s.
  EXPECT_EQ(endedAt([](auto t) { return (t / 120s + 1) * 128 * 1024; }), std::nullopt);
}

TEST(PaceCheck, ATransferAveragingLessIsEndedAfterOneWindow) {
  for (std::int64_t rate : {0, 1, 900}) {
    auto ended = endedAt([rate](auto t) { return perSecond(t, rate); });
    ASSERT_TRUE(ended) << rate;
    EXPECT_GE(*ended, kWindow) << rate;
    EXPECT_LE(*ended, kWindow + 2s) << rate;
  }
  // Bursts that each look fast but average 85 bytes a second: libcurl's
  // own low-speed limit, which looks at the last few seconds, lets them by.
  EXPECT_TRUE(endedAt([](auto t) { return (t / 60s + 1) * 5120; }));
}

TEST(PaceCheck, OnlyTheLastWindowCounts) {
  // Fast for twenty minutes, then a trickle: ended a window after it slowed.
  auto ended = endedAt(
      [](auto t) { return t < 1200s ? perSecond(t, 1 << 20) : perSecond(1200s, 1 << 20) + perSecond(t - 1200s, 10); });
  ASSERT_TRUE(ended);
  EXPECT_GE(*ended, 1800s);
  EXPECT_LE(*ended, 1802s);
  // A redirect restarts libcurl's count: what the new request moves still counts.
  EXPECT_EQ(endedAt([](auto t) { return t < 30s ? perSecond(t, 4096) : perSecond(t - 30s, 4096); }), std::nullopt);
}

TEST(PaceCheck, ATransferHeldToARateLimitIsExpectedToKeepHalfItsShare) {
  // A share of 400 B/s: the least average is 200 B/s.
  EXPECT_EQ(endedAt([](auto t) { return perSecond(t, 390); }, 200), std::nullopt);
  auto ended = endedAt([](auto t) { return perSecond(t, 150); }, 200);
  ASSERT_TRUE(ended);
  EXPECT_GE(*ended, kWindow);

  auto floorFor = [](std::int64_t share) {
    auto handle = transfer::curl::newEasy();
    EXPECT_TRUE(handle);
    if (!handle) return std::int64_t{-1};
    transfer::curl::setPaceFloor(handle->get(), share);
    char* data = nullptr;
    curl_easy_getinfo(handle->get(), CURLINFO_PRIVATE, &data);
    return reinterpret_cast<PaceWatch*>(data)->minAverage;
  };
  EXPECT_EQ(floorFor(400), 200);
  EXPECT_EQ(floorFor(5 << 20), transfer::curl::kMinAverageBytesPerSecond);  // never above the usual floor
  EXPECT_EQ(floorFor(1), 1);
}

}  // namespace
