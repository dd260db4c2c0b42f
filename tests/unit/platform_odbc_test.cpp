#include <gtest/gtest.h>

#include <string>

#include "platform/odbc_api.hpp"

namespace {

using platform::odbc::detail::keepsMoving;
using platform::odbc::detail::kMaxIdleRounds;
using platform::odbc::detail::ProgressWatch;
using platform::odbc::detail::Round;

// How many rounds the loop takes before it ends, for a driver that gives
// round i the answer of answer(i); 0 when it was still going after limit.
template <typename Answer>
int roundsUntilStop(Answer answer, int limit = 20 * kMaxIdleRounds) {
  ProgressWatch watch;
  for (int round = 1; round <= limit; ++round) {
    if (!keepsMoving(watch, answer(round))) return round;
  }
  return 0;
}

TEST(ResultLoop, ADriverRepeatingItselfIsLeftAfterTheIdleLimit) {
  // A lost connection: one warning, then the same error for ever.
  EXPECT_EQ(roundsUntilStop([](int round) {
              return round == 1 ? Round{false, "Unexpected EOF from the server"} : Round{false, "Unknown error"};
            }),
            kMaxIdleRounds + 2);
  // The same as FreeTDS answers it: the warning comes with SQL_SUCCESS_WITH_INFO.
  EXPECT_EQ(roundsUntilStop([](int round) {
              return round == 1 ? Round{false, "Unexpected EOF from the server", true} : Round{false, "Unknown error"};
            }),
            kMaxIdleRounds + 2);
  EXPECT_EQ(roundsUntilStop([](int) { return Round{false, ""}; }), kMaxIdleRounds);
  EXPECT_EQ(roundsUntilStop([](int) { return Round{false, "Communication link failure"}; }), kMaxIdleRounds + 1);
  // SQL_SUCCESS_WITH_INFO without a record to show for it is no message.
  EXPECT_EQ(roundsUntilStop([](int) { return Round{false, "", true}; }), kMaxIdleRounds);
  // A script that printed 1500 lines and then keeps failing the same way:
  // the messages do not count towards the limit, nor against it.
  EXPECT_EQ(roundsUntilStop(
                [](int round) { return round <= 1500 ? Round{false, "x", true} : Round{false, "duplicate key"}; }),
            1500 + kMaxIdleRounds + 1);
}

TEST(ResultLoop, ResultsAndNewMessagesKeepItGoing) {
  EXPECT_EQ(roundsUntilStop([](int) { return Round{true, ""}; }), 0);
  EXPECT_EQ(roundsUntilStop([](int round) { return Round{false, "error " + std::to_string(round)}; }), 0);
  // Identical failures with a result between them now and then.
  EXPECT_EQ(roundsUntilStop([](int round) { return Round{round % kMaxIdleRounds == 0, "duplicate key"}; }), 0);
  // PRINT in a loop, DBCC over every table: each statement's message is
  // progress, however alike the texts.
  EXPECT_EQ(roundsUntilStop([](int) { return Round{false, "x", true}; }), 0);
  EXPECT_EQ(roundsUntilStop([](int round) {
              return round % 2 == 1 ? Round{false, "DBCC results for 'CATEGORY'.", true} : Round{false, ""};
            }),
            0);
  // The same failure again and again, each time after a message.
  EXPECT_EQ(roundsUntilStop(
                [](int round) { return round % 2 == 1 ? Round{false, "x", true} : Round{false, "duplicate key"}; }),
            0);
}

}  // namespace
