#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(UpperCase, EveryLetterTheSameWayOnEverySystem) {
  const std::pair<const char*, const char*> cases[] = {
      {"srv-1c", "SRV-1C"},   {"сервер-бухгалтерия", "СЕРВЕР-БУХГАЛТЕРИЯ"},
      {"ёлка-Ї", "ЁЛКА-Ї"},   {"straße", "STRAßE"},  // no one-letter upper case: unchanged
      {"АБВ-123", "АБВ-123"}, {"", ""},
  };
  for (auto [text, upper] : cases) EXPECT_EQ(platform::upperCase(text), upper) << text;
  // Bytes that are not UTF-8 stay; the ASCII letters around them are upper-cased.
  EXPECT_EQ(platform::upperCase("a\xFF"
                                "b"),
            "A\xFF"
            "B");
}

}  // namespace
