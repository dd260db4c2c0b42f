#include "lib/transfer/rateLimit.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

namespace transfer {

namespace {

// How often a wait looks at its stop flag.
constexpr std::chrono::milliseconds kLookEvery{100};

// How far back bytes booked late may start. A wait ends a little after its
// time (tens of microseconds on Linux, up to a timer tick of 15.6 ms on
// Windows), and a download pays for every piece of 8 to 16 KiB that
// arrives: were each booking to start no earlier than its own moment, those
// delays would add up to a tenth of the rate. Bytes booked within this
// much of the end of the time booked before follow on from it instead. They
// still never start before the first booking, so the bytes handed on since
// then stay within the rate; only after a pause of the transfer may this
// much come at once.
constexpr std::chrono::milliseconds kCatchUp{100};

}  // namespace

RateLimit::RateLimit(std::int64_t bytesPerSecond, int sharers)
    : rate_(std::max<std::int64_t>(1, bytesPerSecond)), sharers_(std::max(1, sharers)) {}

std::size_t RateLimit::quantum() const { return static_cast<std::size_t>(std::max<std::int64_t>(1, rate_ / 20)); }

std::int64_t RateLimit::shareOfOne() const { return std::max<std::int64_t>(1, rate_ / sharers_); }

RateLimit::Clock::time_point RateLimit::book(std::int64_t bytes, Clock::time_point now) {
  // Rounded up: the booked time is never shorter than the bytes' due.
  const double nanoseconds =
      std::ceil(static_cast<double>(std::max<std::int64_t>(0, bytes)) * 1e9 / static_cast<double>(rate_));
  const auto cost = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::nano>(nanoseconds));
  std::lock_guard lock(mutex_);
  const Clock::time_point start = paidUntil_ ? std::max(*paidUntil_, now - kCatchUp) : now;
  paidUntil_ = start + cost;
  return *paidUntil_;
}

bool RateLimit::pay(std::int64_t bytes, const std::atomic<bool>* stop) {
  const Clock::time_point due = book(bytes, Clock::now());
  for (;;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
    const Clock::time_point now = Clock::now();
    if (now >= due) return true;
    std::this_thread::sleep_until(std::min(due, now + kLookEvery));
  }
}

}  // namespace transfer
