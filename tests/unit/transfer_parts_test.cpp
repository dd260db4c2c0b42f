// Parts sent several at once and requests tried again: what S3's multipart
// uploads and Nextcloud's chunked uploads share.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "lib/transfer/parts.hpp"
#include "lib/transfer/retry.hpp"

namespace {

using namespace std::chrono_literals;

// Exercises the helpers that split a file into ranges, run the parts on several workers and repeat
// failed tries. The callbacks stand in for real transfers: they count calls, sleep briefly or fail
// on purpose, and the tests compare the counts and the returned error with what was arranged.
// Atomics and a mutex guard what the parallel callbacks share.
TEST(Parts, RangesCoverTheFileOnce) {
  // Covers an empty file, an exact single part, an uneven end and an even split. If the plan keeps
  // 5 MiB parts, 12 MiB + 1 gives offsets 0, 5 and 10 MiB and a last length of 2 MiB + 1.
  for (std::int64_t size : {std::int64_t{0}, 5 * transfer::kMiB, 12 * transfer::kMiB + 1, 64 * transfer::kMiB}) {
    transfer::PartPlan plan = transfer::PlanParts(size, 5 * transfer::kMiB);
    std::int64_t next = 0;
    for (int i = 0; i < plan.count; ++i) {
      transfer::PartRange range = plan.range(i, size);
      EXPECT_EQ(range.offset, next) << size << " part " << i;
      EXPECT_TRUE(range.length == plan.partSize || i == plan.count - 1) << size << " part " << i;
      next += range.length;
    }
    EXPECT_EQ(next, size);
  }
}

TEST(Parts, EveryPartRunsOnceWithAtMostInFlightAtATime) {
  // Twenty exceeds the twelve parts, so the bound checked below is the smaller of the two.
  for (int inFlight : {1, 4, 20}) {
    std::mutex mutex;
    // A multiset keeps duplicates, so a part run twice would show; a set would hide it.
    std::multiset<int> done;
    std::set<int> workers;
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    auto ran = transfer::RunInParallel(12, inFlight, [&](int index, int worker, const std::atomic<bool>&) {
      int now = ++running;
      int seen = most.load();
      // Raises the maximum without a lock. A failed exchange reloads `seen`: with now 3 and seen
      // 2, if another worker stores 4 first, seen becomes 4 and the loop ends.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      // Sleeping outside the lock lets parts overlap, so the peak count means something.
      std::this_thread::sleep_for(2ms);
      --running;
      std::lock_guard lock(mutex);
      done.insert(index);
      workers.insert(worker);
      return base::Status{};
    });
    ASSERT_TRUE(ran) << inFlight;
    EXPECT_EQ(done, (std::multiset<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})) << inFlight;
    EXPECT_LE(most.load(), std::min(inFlight, 12)) << inFlight;
    // Worker numbers count from zero: with four in flight the highest allowed is 3.
    EXPECT_LT(*workers.rbegin(), std::min(inFlight, 12)) << inFlight;
  }
}

TEST(Parts, TheFirstFailureStopsTheRestAndIsReturned) {
  std::atomic<int> started{0};
  std::atomic<int> sawStop{0};
  auto ran = transfer::RunInParallel(100, 4, [&](int index, int, const std::atomic<bool>& stopped) -> base::Status {
    ++started;
    if (index == 3) return base::fail("part %d refused", index);
    // The others wait for the stop, as a transfer cut short by it would,
    // and then fail with their own reason, which does not count.
    for (int i = 0; i < 2000 && !stopped.load(); ++i) std::this_thread::sleep_for(1ms);
    if (stopped.load()) ++sawStop;
    return base::fail("part %d cut short", index);
  });
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().text(), "part 3 refused");
  EXPECT_LE(started.load(), 8);  // no part is handed out after the stop
  // Each started part except the failing one must have seen the stop: four started means three saw
  // it.
  EXPECT_EQ(sawStop.load(), started.load() - 1);
}

TEST(Retry, TransientFailuresAreTriedAgainUpToThePolicy) {
  transfer::RetryPolicy policy{5, 1ms};
  struct Case {
    const char* name;
    int failures;    // tries that fail before one succeeds
    bool transient;  // whether they fail on something passing
    int attempts;    // tries made
    bool succeeds;
  };
  // With 4 failures, tries 1 to 4 fail and the fifth succeeds; with 9, the policy's five tries run
  // out first.
  const Case cases[] = {
      {"at once", 0, true, 1, true},
      {"after two passing failures", 2, true, 3, true},
      {"on the last try", 4, true, 5, true},
      {"never within five tries", 9, true, 5, false},
      {"a lasting failure is not tried again", 9, false, 1, false},
  };
  for (const Case& c : cases) {
    int calls = 0;
    transfer::Tried tried = transfer::TryWithRetries(policy, nullptr, [&](int attempt) {
      EXPECT_EQ(attempt, ++calls) << c.name;
      if (attempt <= c.failures) return transfer::Try{base::Error::make("try %d", attempt), c.transient, false, {}};
      // A default Try carries no error and counts as success.
      return transfer::Try{};
    });
    EXPECT_EQ(tried.attempts, c.attempts) << c.name;
    EXPECT_EQ(calls, c.attempts) << c.name;
    EXPECT_EQ(!tried.error, c.succeeds) << c.name;
    if (tried.error) {
      // The error kept is the last try's: "try 5" when tries run out, "try 1" for a lasting
      // failure.
      EXPECT_EQ(tried.error->text(), base::format("try %d", c.attempts)) << c.name;
    }
  }
}

TEST(Retry, AStopEndsTheWaitAndTheTries) {
  std::atomic<bool> stop{false};
  auto started = std::chrono::steady_clock::now();
  transfer::Tried tried = transfer::TryWithRetries(transfer::RetryPolicy{5, 10s}, &stop, [&](int) {
    // The stop is set during the first try, whose failure is transient, so the 10 s wait would
    // follow; finishing within 5 s shows it was cut.
    stop = true;
    return transfer::Try{base::Error("refused"), true, false, {}};
  });
  EXPECT_EQ(tried.attempts, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(Retry, TransientAnswers) {
  for (long status : {500L, 502L, 503L, 504L, 408L, 429L}) EXPECT_TRUE(transfer::IsTransientStatus(status)) << status;
  // A full disk (507) or a method the server lacks (501) stays so however
  // long one waits.
  for (long status : {200L, 201L, 400L, 401L, 403L, 404L, 405L, 409L, 413L, 501L, 507L}) {
    EXPECT_FALSE(transfer::IsTransientStatus(status)) << status;
  }
}

}  // namespace
