#pragma once
// A limit on the rate of one file's transfer (--limit-rate), shared by every
// request that carries a piece of the file at the same time: the parts of a
// multipart upload, the chunks of a chunked one, or the one request of a
// single PUT or GET. Each request books the bytes it has just read from the
// file (or received) after every byte booked before it, and holds them until
// their time is paid; so the requests together never hand on more than the
// rate allows since the first byte, however many of them are under way, and
// the last part left alone gets the whole rate rather than its share.
//
//   transfer::RateLimit limit(20 * transfer::kMiB, 4);
//   request.rateLimit = &limit;       // transfer::http::Request, or the S3 client's hooks
//
// An idle limit saves next to nothing up: bytes booked after a pause start
// at most a tenth of a second before they are booked, so no burst beyond
// that follows a retry's wait, and the bytes handed on since the first
// booking never go beyond the rate.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace transfer {

class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // bytesPerSecond from 1; sharers (from 1) is how many requests share the
  // limit at most at once, which tells what each of them gets for sure.
  explicit RateLimit(std::int64_t bytesPerSecond, int sharers = 1);
  RateLimit(const RateLimit&) = delete;
  RateLimit& operator=(const RateLimit&) = delete;

  std::int64_t bytesPerSecond() const { return rate_; }

  // The most bytes a request should read at once: a twentieth of a second's
  // worth (at least one byte), so that the requests take turns often and
  // none holds bytes back for long.
  std::size_t quantum() const;

  // The average rate each of the sharers gets at least, taking turns with
  // the others: the rate divided among them.
  std::int64_t shareOfOne() const;

  // Books bytes after everything booked before, starting a tenth of a
  // second before now at the earliest (the first booking at now), and says
  // when they are paid for.
  Clock::time_point book(std::int64_t bytes, Clock::time_point now);

  // Books bytes and waits until they are paid for. false, as soon as it is
  // seen (at least every 100 ms), when *stop turns true meanwhile; stop may
  // be null.
  bool pay(std::int64_t bytes, const std::atomic<bool>* stop = nullptr);

 private:
  const std::int64_t rate_;
  const int sharers_;
  std::mutex mutex_;
  std::optional<Clock::time_point> paidUntil_;  // the end of the time booked so far
};

}  // namespace transfer
