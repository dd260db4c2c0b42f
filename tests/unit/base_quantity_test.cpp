#include "base/quantity.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

using std::chrono::seconds;

TEST(ParseDuration, UnitsAndRefusals) {
  const std::pair<const char*, std::optional<seconds>> cases[] = {
      {"36h", seconds(36 * 3600)},
      {"36", seconds(36 * 3600)},  // a bare number is hours
      {"90m", seconds(90 * 60)},
      {"2d", seconds(2 * 86400)},
      {"0", std::nullopt},
      {"0h", std::nullopt},
      {"-1h", std::nullopt},
      {"1.5h", std::nullopt},
      {"h", std::nullopt},
      {"", std::nullopt},
      {"36 h", std::nullopt},
      {"36H", std::nullopt},
      {"1w", std::nullopt},
      {"3hh", std::nullopt},
      {"99999999999999999999h", std::nullopt},
      {"9223372036854775807d", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(base::ParseDuration(text), want) << text;
}

TEST(ParseRate, BinaryMultiplesEitherCase) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"20M", 20 << 20},      {"20m", 20 << 20},
      {"512K", 512 << 10},    {"1G", std::int64_t{1} << 30},
      {"1000", 1000},         {"0", std::nullopt},
      {"0M", std::nullopt},   {"-5M", std::nullopt},
      {"5MB", std::nullopt},  {"5 M", std::nullopt},
      {"1.5M", std::nullopt}, {"", std::nullopt},
      {"M", std::nullopt},    {"9223372036854775807G", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(base::ParseRate(text), want) << text;
}

TEST(AgeText, TwoLargestUnitsInRussian) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {3 * 86400 + 4 * 3600 + 59, "3 дня 4 часа"},
      {86400, "1 день"},
      {5 * 86400 + 3600, "5 дней 1 час"},
      {11 * 86400, "11 дней"},
      {21 * 86400 + 22 * 3600, "21 день 22 часа"},
      {5 * 3600 + 60, "5 часов 1 минута"},
      {2 * 3600 + 14 * 60, "2 часа 14 минут"},
      {12 * 60 + 30, "12 минут"},
      {59, "0 минут"},
      {-10, "0 минут"},
  };
  for (const auto& [age, text] : cases) EXPECT_EQ(base::AgeText(seconds(age)), text) << age;
}

}  // namespace
