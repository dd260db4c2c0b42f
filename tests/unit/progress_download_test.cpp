#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "tools/progress/downloadProgress.hpp"
#include "tools/progress/progress.hpp"

namespace {

TEST(DownloadBar, SizesAndFields) {
  const std::pair<std::int64_t, const char*> sizes[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KiB"},
      {1536, "1.50 KiB"},
      {1048576, "1.00 MiB"},
      {1073741824, "1.00 GiB"},
      {1099511627776LL, "1.00 TiB"},
      {2251799813685248LL, "2048.00 TiB"},
  };
  for (auto [n, text] : sizes) EXPECT_EQ(progress::BarSizeText(n), text) << n;

  std::string half = progress::BarLine(512 * 1024, 1024 * 1024, true, 2.0);
  EXPECT_TRUE(half.starts_with("512.00 KiB / 1.00 MiB [")) << half;
  EXPECT_TRUE(half.ends_with("] 50.00% 256.00 KiB p/s")) << half;
  std::string unknown = progress::BarLine(100, -1, true, 0.0);
  EXPECT_TRUE(unknown.starts_with("100 B [")) << unknown;
  EXPECT_TRUE(unknown.ends_with("] ?% 0 B p/s")) << unknown;
  // Before byte units are switched on the counters are plain numbers.
  EXPECT_TRUE(progress::BarLine(0, 5000, false, 0.1).starts_with("0 / 5000 ["))
      << progress::BarLine(0, 5000, false, 0.1);
}

// Inputs at and beyond the limits of the download bar's drawing, found by
// fuzzing: a negative count, a clock that barely moved, the largest sizes.
// None of them happens in a real transfer; each must still draw a line.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(BarLimits, NegativeCountDrawsAnEmptyBar) {
  std::string line = progress::BarLine(-35585500000LL, 1024, false, 1.0);
  EXPECT_NE(line.find("[>                             ]"), std::string::npos) << line;
}

TEST(BarLimits, SpeedOfAClockThatBarelyMovedIsCut) {
  // Plain numbers: the speed text would be hundreds of digits long.
  std::string plain = progress::BarLine(kMax, kMax, false, 1e-300);
  EXPECT_LT(plain.size(), 300U);
  EXPECT_TRUE(plain.ends_with(" p/s")) << plain;
  std::string bytes = progress::BarLine(kMax, -1, true, 1e-300);
  EXPECT_TRUE(bytes.ends_with(" p/s")) << bytes;
}

TEST(BarLimits, ExtremeSizes) {
  for (std::int64_t n : {kMin, kMin + 1, std::int64_t{-1}, std::int64_t{0}, kMax}) {
    EXPECT_FALSE(progress::BarSizeText(n).empty()) << n;
    EXPECT_FALSE(progress::SizeText(n).empty()) << n;
    EXPECT_FALSE(progress::ProgressText(n, kMax).empty()) << n;
    EXPECT_FALSE(progress::BarLine(n, n, true, 0.5).empty()) << n;
  }
}

}  // namespace
