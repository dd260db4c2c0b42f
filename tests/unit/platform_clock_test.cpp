#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <utility>

#include "scopedVariable.hpp"

namespace {

// The C library reads the time zone anew.
void readTimeZone() {
#ifdef _WIN32
  _tzset();
#else
  tzset();
#endif
}

// Reports for other programs give moments in UTC whatever the zone the
// server runs in (here three hours east): a leap day, and a moment past
// 2038, where a 32-bit time_t would wrap.
TEST(UtcDateTime, IsoInUtcWhateverTheLocalZone) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1715914805, "2024-05-17T03:00:05Z"},
      {4102444799, "2099-12-31T23:59:59Z"},
  };
  {
    testing_env::ScopedVariable zone("TZ", "MSK-3");
    readTimeZone();
    for (const auto& [seconds, want] : cases) EXPECT_EQ(platform::utcDateTime(seconds), want) << seconds;
  }
  readTimeZone();
}

}  // namespace
