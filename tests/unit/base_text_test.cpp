#include <gtest/gtest.h>

#include <string>

#include "base/text.hpp"

namespace {

TEST(ReplaceAll, Table) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* want;
  };
  const Case cases[] = {
      {"%SystemDrive%\\inetpub", "%SystemDrive%", "C:", "C:\\inetpub"},
      {"a/b/c", "/", "\\", "a\\b\\c"},
      {"\"C:/www\"", "\"", "", "C:/www"},
      {"aaa", "a", "aa", "aaaaaa"},  // the replacement is not searched again
      {"abc", "", "x", "abc"},       // an empty pattern changes nothing
      {"", "a", "b", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(base::ReplaceAll(c.text, c.from, c.to), c.want) << c.text;
}

TEST(IsBlank, WhiteSpaceOfAnyKindIsBlank) {
  EXPECT_TRUE(base::IsBlank(""));
  EXPECT_TRUE(base::IsBlank(" \t\r\n"));
  EXPECT_TRUE(base::IsBlank("\u00A0\u3000"));
  EXPECT_FALSE(base::IsBlank(" x "));
  EXPECT_FALSE(base::IsBlank("{}"));
}

}  // namespace
