#include "platform/host.hpp"

#include <gtest/gtest.h>

namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

TEST(CheckRoot, FalseOutsideWindows) {
  if (kWindows) GTEST_SKIP() << "depends on the account";
  EXPECT_FALSE(platform::CheckRoot());
}

}  // namespace
