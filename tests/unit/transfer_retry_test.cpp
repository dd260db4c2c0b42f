// An outage shared by the requests of one upload: tries go on while it is
// shorter than the budget, every request waits for the same next try, and
// it is announced once.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "lib/transfer/retry.hpp"

namespace {

using namespace std::chrono_literals;
using transfer::Milliseconds;
using Clock = transfer::Outage::Clock;

// One call of the policy's outage callback, recorded for the tests to count and compare.
struct Notice {
  std::string what;
  Milliseconds wait;
};

// Builds a policy limited by the length of the outage. The callback keeps the bare pointer, so the
// vector must outlive the policy and its copies.
transfer::RetryPolicy budgeted(std::vector<Notice>* notices, Milliseconds budget = 15min) {
  transfer::RetryPolicy policy;
  policy.outageBudget = budget;
  policy.onOutage = [notices](const std::string& what, Milliseconds wait) { notices->push_back({what, wait}); };
  return policy;
}

// The time from one point to the agreed next try. to must hold a value: it is dereferenced
// unchecked, so use this only where the budget is not yet spent.
Milliseconds after(Clock::time_point from, std::optional<Clock::time_point> to) {
  return std::chrono::duration_cast<Milliseconds>(*to - from);
}

TEST(Outage, WaitsDoubleWithJitterUpToAMinuteUntilTheBudgetIsSpent) {
  std::vector<Notice> notices;
  const transfer::RetryPolicy policy = budgeted(&notices);
  transfer::Outage outage;
  // Time is passed into failed() as an argument, so the test moves an invented clock and covers
  // fifteen minutes without sleeping.
  const Clock::time_point start{};
  Clock::time_point now = start;
  // The upper bound of the next wait: 0.5, 1, 2, 4, 8, 16 and 32 s, then 60 s from there on.
  // Jitter may cut a wait to half of it, never below.
  Milliseconds nominal = 500ms;
  int tries = 0;
  for (;;) {
    auto resume = outage.failed(policy, std::nullopt, "отправку части 3", now);
    if (!resume) break;
    // Guards against an endless loop should the budget never run out.
    ASSERT_LT(++tries, 100);
    Milliseconds wait = after(now, resume);
    const Milliseconds left = std::chrono::duration_cast<Milliseconds>(start + 15min - now);
    // The lower bound holds only while the full wait still fits; near the end the wait is cut to
    // what remains.
    if (left >= nominal) {
      EXPECT_GE(wait, nominal / 2) << tries;
      EXPECT_LE(wait, nominal) << tries;
    } else {
      EXPECT_LE(wait, left) << "no wait goes beyond the budget";
    }
    nominal = std::min<Milliseconds>(nominal * 2, 60s);
    now = *resume;
  }
  EXPECT_GE(now - start, 15min);
  EXPECT_LT(now - start, 15min + 1s);
  // Even with full waits, the first seven take 63.5 s and the remaining 836.5 s need fourteen
  // more, so about 21 tries is the least to expect; jitter only adds to it.
  EXPECT_GT(tries, 15);  // a minute apart at most: about twenty tries in fifteen minutes
  EXPECT_EQ(outage.lasted(now), 15min);
  ASSERT_EQ(notices.size(), 1u);  // one line for the whole outage
  EXPECT_EQ(notices[0].what, "отправку части 3");
  EXPECT_LE(notices[0].wait, 500ms);
}

TEST(Outage, PartsInFlightWaitForTheSameNextTryAndASuccessEndsIt) {
  std::vector<Notice> notices;
  const transfer::RetryPolicy policy = budgeted(&notices);
  transfer::Outage outage;
  const Clock::time_point start{};
  auto first = outage.failed(policy, std::nullopt, "отправку части 1", start);
  // Parts that fail before the agreed try wait for it, spending no wait of their own.
  EXPECT_EQ(outage.failed(policy, std::nullopt, "отправку части 2", start + 100ms), first);
  EXPECT_EQ(outage.failed(policy, std::nullopt, "отправку части 3", start + 200ms), first);
  // The agreed try itself fails, and only this moves the outage on to its next wait, nominally 1 s
  // and at least half of that.
  auto second = outage.failed(policy, std::nullopt, "отправку части 1", *first);
  EXPECT_GE(after(*first, second), 500ms);  // the wait doubled once, not three times
  EXPECT_LE(after(*first, second), 1s);
  EXPECT_EQ(notices.size(), 1u);

  outage.ended();
  EXPECT_EQ(outage.lasted(*second), 0ms);
  // The next outage starts afresh: its own line, its own budget, short waits again.
  auto later = *second + 14min;
  auto again = outage.failed(policy, std::nullopt, "отправку части 4", later);
  EXPECT_LE(after(later, again), 500ms);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1].what, "отправку части 4");
  // More than 28 minutes after the very first failure but only 14 into the second outage: a try is
  // still granted, so the budget counts from the start of the current outage.
  EXPECT_TRUE(outage.failed(policy, std::nullopt, "отправку части 4", later + 14min));
}

// The server's delay is taken exactly, without jitter: 7 s stays 7 s. An hour is capped at 60 s,
// which brings the clock to 67 s; of the 120 s budget 53 s are then left. At two minutes nothing
// is left and no further try is given.
TEST(Outage, RetryAfterIsHonouredWithinTheCapAndTheBudget) {
  std::vector<Notice> notices;
  transfer::Outage outage;
  const Clock::time_point start{};
  const transfer::RetryPolicy policy = budgeted(&notices, 2min);
  EXPECT_EQ(after(start, outage.failed(policy, 7s, "x", start)), 7s);
  EXPECT_EQ(after(start + 7s, outage.failed(policy, 1h, "x", start + 7s)), 60s);
  EXPECT_EQ(after(start + 67s, outage.failed(policy, 1h, "x", start + 67s)), 53s);  // what is left of two minutes
  EXPECT_FALSE(outage.failed(policy, 1h, "x", start + 2min));
}

// A counted failure is limited by the number of tries instead of the outage budget, and raises no
// outage notice.
transfer::Try failure(bool transient, bool counted = false) {
  return transfer::Try{base::Error("refused"), transient, counted, {}};
}

TEST(Outage, TriesWithinABudget) {
  std::vector<Notice> notices;
  transfer::RetryPolicy policy = budgeted(&notices, 300ms);
  policy.firstDelay = 5ms;
  policy.maxDelay = 20ms;
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; they decide by the
    // attempt number alone.
    transfer::Try (*fails)(int attempt);
    int minAttempts, maxAttempts;
    bool succeeds, outageReported;
    std::size_t notices;
  };
  // Waits are at most 20 ms, so 300 ms has room for at least fifteen; the minimum of 10 leaves
  // slack for a slow machine. The outage that ends needs seven waits before try 8, at most 5 + 10
  // + 5 * 20 = 115 ms, well within the budget.
  const Case cases[] = {
      {"an outage longer than the budget", [](int) { return failure(true); }, 10, 200, false, true, 1},
      {"an outage that ends", [](int a) { return a < 8 ? failure(true) : transfer::Try{}; }, 8, 8, true, false, 1},
      {"a lasting refusal is tried once", [](int) { return failure(false); }, 1, 1, false, false, 0},
      {"a damaged body is tried five times", [](int) { return failure(true, true); }, 5, 5, false, false, 0},
  };
  for (const Case& c : cases) {
    // The policy's callback writes into this one vector for all cases.
    notices.clear();
    const auto started = Clock::now();
    transfer::Tried tried = transfer::TryWithRetries(policy, nullptr, c.fails, nullptr, "отправку файла");
    EXPECT_GE(tried.attempts, c.minAttempts) << c.name;
    EXPECT_LE(tried.attempts, c.maxAttempts) << c.name;
    EXPECT_EQ(!tried.error, c.succeeds) << c.name;
    // The outage length is reported only when the budget ran out; a success after an outage gives
    // zero.
    EXPECT_EQ(tried.outage > 0ms, c.outageReported) << c.name;
    if (c.outageReported) {
      EXPECT_GE(tried.outage, 300ms) << c.name;
      EXPECT_GE(Clock::now() - started, 300ms) << c.name;
    }
    EXPECT_EQ(notices.size(), c.notices) << c.name;
  }
}

// The outage is mentioned only when it is longer than zero, and in whole seconds: 5400 ms reads as
// 5.
TEST(Outage, TheErrorSaysHowLongTheServerWasUnreachable) {
  EXPECT_EQ(transfer::TriesText({std::nullopt, 5, 0ms}), "попыток: 5");
  EXPECT_EQ(transfer::TriesText({std::nullopt, 7, 5400ms}), "попыток: 7, сервер недоступен 5 с");
  EXPECT_EQ(transfer::TriesText({std::nullopt, 23, 15min + 2s}), "попыток: 23, сервер недоступен 15 мин 2 с");
}

}  // namespace
