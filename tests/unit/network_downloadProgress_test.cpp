// Inputs at and beyond the limits of the download bar's drawing, found by
// fuzzing: a negative count, a clock that barely moved, the largest sizes.
// None of them happens in a real transfer; each must still draw a line.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "tools/network/downloadProgress.hpp"
#include "tools/network/progress.hpp"

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(BarLimits, NegativeCountDrawsAnEmptyBar) {
  std::string line = network::BarLine(-35585500000LL, 1024, false, 1.0);
  EXPECT_NE(line.find("[>                             ]"), std::string::npos) << line;
}

TEST(BarLimits, SpeedOfAClockThatBarelyMovedIsCut) {
  // Plain numbers: the speed text would be hundreds of digits long.
  std::string plain = network::BarLine(kMax, kMax, false, 1e-300);
  EXPECT_LT(plain.size(), 300U);
  EXPECT_TRUE(plain.ends_with(" p/s")) << plain;
  std::string bytes = network::BarLine(kMax, -1, true, 1e-300);
  EXPECT_TRUE(bytes.ends_with(" p/s")) << bytes;
}

TEST(BarLimits, ExtremeSizes) {
  for (std::int64_t n : {kMin, kMin + 1, std::int64_t{-1}, std::int64_t{0}, kMax}) {
    EXPECT_FALSE(network::BarSizeText(n).empty()) << n;
    EXPECT_FALSE(network::SizeText(n).empty()) << n;
    EXPECT_FALSE(network::ProgressText(n, kMax).empty()) << n;
    EXPECT_FALSE(network::BarLine(n, n, true, 0.5).empty()) << n;
  }
}

}  // namespace
