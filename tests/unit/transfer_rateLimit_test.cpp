// The rate limit that the requests of one file share (--limit-rate): how
// bookings follow one another, and how senders taking turns, waking late as
// real waits do, keep to the rate together and each get their share.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "lib/transfer/parts.hpp"
#include "lib/transfer/rateLimit.hpp"

namespace {

using namespace std::chrono_literals;
using transfer::kMiB;
using transfer::RateLimit;
using Clock = RateLimit::Clock;

constexpr std::int64_t kKiB = 1024;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

TEST(RateLimit, BookingsFollowOneAnotherFromTheFirst) {
  RateLimit limit(8 * kMiB);
  const Clock::time_point t0 = Clock::time_point{} + 1000h;
  // When the bytes booked at `at` are paid for, in milliseconds from t0.
  auto book = [&](std::int64_t bytes, Clock::duration at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(limit.book(bytes, t0 + at) - t0).count();
  };
  EXPECT_EQ(book(4 * kMiB, 0ms), 500);
  // Booked at once after the first: after it, not beside it.
  EXPECT_EQ(book(2 * kMiB, 0ms), 750);
  EXPECT_EQ(book(0, 100ms), 750);
  // A pause of the transfer saves up a tenth of a second at most.
  EXPECT_EQ(book(8 * kMiB, 10s), 10900);
  // A booking a little after the end of the one before follows on from it.
  EXPECT_EQ(book(kMiB, 10950ms), 11025);
}

TEST(RateLimit, QuantumAndShares) {
  EXPECT_EQ(RateLimit(20 * kMiB).quantum(), static_cast<std::size_t>(kMiB));
  EXPECT_EQ(RateLimit(10).quantum(), 1u);
  EXPECT_EQ(RateLimit(20 * kMiB, 4).shareOfOne(), 5 * kMiB);
  EXPECT_EQ(RateLimit(3, 4).shareOfOne(), 1);
  EXPECT_EQ(RateLimit(3, 0).shareOfOne(), 3);
}

// Senders taking the parts in order, each part read in pieces of at most
// `piece` bytes (and the limit's quantum); every piece is booked when it is
// read and handed on at its due time, and its sender, when it had to wait,
// reads the next one `late` after that, as a real wait ends.
struct Simulation {
  std::vector<std::int64_t> parts;
  int senders = 1;
  std::int64_t piece = 16 * kKiB;
  Clock::duration late{};
};

struct Outcome {
  double seconds = 0;                   // from the first booking to the last byte handed on
  double mostAheadBytes = 0;            // the most bytes handed on beyond rate × time since the first booking
  std::vector<double> partEndsSeconds;  // when each part's last byte went, by part
};

Outcome simulate(std::int64_t rate, const Simulation& run) {
  RateLimit limit(rate, run.senders);
  struct Sender {
    Clock::time_point next;
    int part = -1;
    std::int64_t left = 0;
  };
  const Clock::time_point t0 = Clock::time_point{} + 1000h;
  std::vector<Sender> senders(static_cast<std::size_t>(run.senders), Sender{t0, -1, 0});
  int nextPart = 0;
  std::int64_t handedOn = 0;
  Outcome outcome;
  outcome.partEndsSeconds.resize(run.parts.size());
  Clock::time_point last = t0;
  for (;;) {
    for (Sender& s : senders) {
      if (s.left == 0 && nextPart < static_cast<int>(run.parts.size())) {
        s.part = nextPart++;
        s.left = run.parts[static_cast<std::size_t>(s.part)];
      }
    }
    auto busy = [](const Sender& s) { return s.left > 0; };
    auto first = std::min_element(senders.begin(), senders.end(), [&](const Sender& a, const Sender& b) {
      if (busy(a) != busy(b)) return busy(a);
      return a.next < b.next;
    });
    if (!busy(*first)) break;
    std::int64_t bytes = std::min({first->left, run.piece, static_cast<std::int64_t>(limit.quantum())});
    Clock::time_point due = limit.book(bytes, first->next);
    handedOn += bytes;
    outcome.mostAheadBytes = std::max(
        outcome.mostAheadBytes, static_cast<double>(handedOn) - static_cast<double>(rate) * secondsBetween(t0, due));
    const Clock::time_point handed = due > first->next ? due : first->next;
    first->left -= bytes;
    if (first->left == 0) outcome.partEndsSeconds[static_cast<std::size_t>(first->part)] = secondsBetween(t0, handed);
    first->next = due > first->next ? due + run.late : first->next;
    last = std::max(last, handed);
  }
  outcome.seconds = secondsBetween(t0, last);
  return outcome;
}

std::int64_t total(const std::vector<std::int64_t>& parts) {
  std::int64_t sum = 0;
  for (std::int64_t part : parts) sum += part;
  return sum;
}

// 200 MiB as the S3 client sends it: thirteen parts of 16 MiB, the last of
// 8 MiB, four at once.
std::vector<std::int64_t> multipartOf200MiB() {
  std::vector<std::int64_t> parts(12, 16 * kMiB);
  parts.push_back(8 * kMiB);
  return parts;
}

TEST(RateLimit, SendersTogetherKeepToTheRateAndLoseNoTimeToLateWakings) {
  constexpr std::int64_t kRate = 20 * kMiB;
  const struct {
    const char* what;
    Simulation run;
  } cases[] = {
      {"one PUT, waits on time", {{30 * kMiB}, 1, 256 * kKiB, {}}},
      {"a download in pieces of 8 KiB, waits 60 us late", {{30 * kMiB}, 1, 8 * kKiB, 60us}},
      {"a download, waits a Windows timer tick late", {{30 * kMiB}, 1, 16 * kKiB, 15600us}},
      {"four chunks of 5 MiB at once, then two", {std::vector<std::int64_t>(6, 5 * kMiB), 4, 256 * kKiB, 1ms}},
      {"a multipart upload of 200 MiB, four parts at once", {multipartOf200MiB(), 4, 64 * kKiB, 200us}},
  };
  for (const auto& c : cases) {
    Outcome outcome = simulate(kRate, c.run);
    const double due = static_cast<double>(total(c.run.parts)) / static_cast<double>(kRate);
    // Never ahead of the rate since the first booking (a nanosecond's
    // rounding aside), and at most 1 % behind it.
    EXPECT_LE(outcome.mostAheadBytes, 1.0) << c.what;
    EXPECT_GE(outcome.seconds, due * (1 - 1e-9)) << c.what;
    EXPECT_LE(outcome.seconds, due * 1.01) << c.what;
  }
}

TEST(RateLimit, PartsInFlightShareTheRateAndTheLastOneAloneGetsAllOfIt) {
  constexpr std::int64_t kRate = 20 * kMiB;
  Simulation run{multipartOf200MiB(), 4, 64 * kKiB, 200us};
  Outcome outcome = simulate(kRate, run);
  // The first four parts go side by side, a quarter of the rate each: they
  // end together, after four parts' worth of time.
  const double round = 4.0 * 16 * kMiB / kRate;
  for (std::size_t part = 0; part < 4; ++part) {
    EXPECT_NEAR(outcome.partEndsSeconds[part], round, round * 0.01) << part;
  }
  // The last, smaller part, alone at the end, goes at the whole rate: the
  // upload ends when 200 MiB at the rate would, not a quarter-rate part later.
  EXPECT_NEAR(outcome.partEndsSeconds.back(), 200.0 * kMiB / kRate, 0.1);
}

TEST(RateLimit, ThreadsPayingTogetherTakeAtLeastTheirTime) {
  // Four threads hand on 1 MiB together at 4 MiB/s: a quarter of a second
  // at the least, however the machine schedules them.
  RateLimit limit(4 * kMiB, 4);
  const auto started = Clock::now();
  std::vector<std::thread> threads;
  std::atomic<int> refused{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int piece = 0; piece < 32; ++piece) {
        if (!limit.pay(8 * kKiB)) ++refused;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_GE(Clock::now() - started, 250ms);
}

TEST(RateLimit, AWaitEndsWhenItsStopTurnsTrue) {
  RateLimit limit(kKiB);
  std::atomic<bool> stop{false};
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(50ms);
    stop = true;
  });
  const auto started = Clock::now();
  EXPECT_FALSE(limit.pay(600 * kKiB, &stop));  // ten minutes' worth
  stopper.join();
  EXPECT_LT(Clock::now() - started, 300s);
  stop = true;
  EXPECT_FALSE(limit.pay(1, &stop));
}

}  // namespace
