#include <gtest/gtest.h>

#include <string>

#include "platform/odbc_api.hpp"

namespace {

using platform::odbc::detail::keepsMoving;
using platform::odbc::detail::kMaxIdleRounds;
using platform::odbc::detail::ProgressWatch;

// How many rounds the loop takes before it ends, for a driver that gives
// round i the answer of answer(i); 0 when it was still going after limit.
template <typename Answer>
int roundsUntilStop(Answer answer, int limit = 20 * kMaxIdleRounds) {
  ProgressWatch watch;
  for (int round = 1; round <= limit; ++round) {
    auto [produced, messages] = answer(round);
    if (!keepsMoving(watch, produced, messages)) return round;
  }
  return 0;
}

struct Round {
  bool produced;
  std::string messages;
};

TEST(ResultLoop, ADriverRepeatingItselfIsLeftAfterTheIdleLimit) {
  // A lost connection: one warning, then the same error for ever.
  EXPECT_EQ(roundsUntilStop([](int round) {
              return round == 1 ? Round{false, "Unexpected EOF from the server"} : Round{false, "Unknown error"};
            }),
            kMaxIdleRounds + 2);
  EXPECT_EQ(roundsUntilStop([](int) { return Round{false, ""}; }), kMaxIdleRounds);
  EXPECT_EQ(roundsUntilStop([](int) { return Round{false, "Communication link failure"}; }), kMaxIdleRounds + 1);
}

TEST(ResultLoop, ResultsAndNewMessagesKeepItGoing) {
  EXPECT_EQ(roundsUntilStop([](int) { return Round{true, ""}; }), 0);
  EXPECT_EQ(roundsUntilStop([](int round) { return Round{false, "error " + std::to_string(round)}; }), 0);
  // Identical failures with a result between them now and then.
  EXPECT_EQ(roundsUntilStop([](int round) { return Round{round % kMaxIdleRounds == 0, "duplicate key"}; }), 0);
}

}  // namespace
