/*
 * The parsers split a text into a leading number and a unit, then scale the number with an
 * overflow check, and any failure comes back as an empty optional. The age text goes the other
 * way, dividing seconds into days, hours and minutes and choosing the Russian word form for each
 * count.
 */
#include "base/quantity.hpp"

#include <charconv>
#include <limits>

namespace base {

namespace {

// The leading whole number of text and what follows it; nothing when text
// starts with no digit, or the number is 0 or does not fit.
std::optional<std::pair<std::int64_t, std::string_view>> leadingNumber(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts a minus sign, so "-5" parses and is turned down by the value check; a
  // number too large is reported through the error code.
  if (error != std::errc() || end == text.data() || value <= 0) return std::nullopt;
  return std::pair{value, text.substr(static_cast<std::size_t>(end - text.data()))};
}

std::optional<std::int64_t> times(std::int64_t value, std::int64_t unit) {
  // Dividing the limit first keeps the check itself from overflowing; unit must be positive.
  if (value > std::numeric_limits<std::int64_t>::max() / unit) return std::nullopt;
  return value * unit;
}

// The Russian word for a count: одна минута, две минуты, пять минут.
std::string counted(std::int64_t n, const char* one, const char* few, const char* many) {
  std::int64_t lastTwo = n % 100;
  std::int64_t last = n % 10;
  // The teens must be tested before the last digit: 11 takes the "many" form, while 21 takes "one"
  // and 22 "few".
  const char* word = (lastTwo >= 11 && lastTwo <= 14) ? many : last == 1 ? one : (last >= 2 && last <= 4) ? few : many;
  return std::to_string(n) + " " + word;
}

std::string days(std::int64_t n) { return counted(n, "день", "дня", "дней"); }
std::string hours(std::int64_t n) { return counted(n, "час", "часа", "часов"); }
std::string minutes(std::int64_t n) { return counted(n, "минута", "минуты", "минут"); }

}  // namespace

std::optional<std::chrono::seconds> ParseDuration(std::string_view text) {
  auto number = leadingNumber(text);
  if (!number) return std::nullopt;
  auto [value, unit] = *number;
  std::optional<std::int64_t> seconds;
  if (unit.empty() || unit == "h") {
    seconds = times(value, 3600);
  } else if (unit == "m") {
    seconds = times(value, 60);
  } else if (unit == "d") {
    seconds = times(value, 86400);
  }
  if (!seconds) return std::nullopt;
  return std::chrono::seconds(*seconds);
}

std::optional<std::int64_t> ParseRate(std::string_view text) {
  auto number = leadingNumber(text);
  if (!number) return std::nullopt;
  auto [value, unit] = *number;
  if (unit.empty()) return value;
  if (unit.size() != 1) return std::nullopt;
  switch (unit[0]) {
    case 'K':
    case 'k': return times(value, std::int64_t{1} << 10);
    case 'M':
    case 'm': return times(value, std::int64_t{1} << 20);
    case 'G':
    case 'g': return times(value, std::int64_t{1} << 30);
    default: return std::nullopt;
  }
}

std::string AgeText(std::chrono::seconds age) {
  std::int64_t total = age.count() < 0 ? 0 : age.count();
  std::int64_t d = total / 86400;
  std::int64_t h = total % 86400 / 3600;
  std::int64_t m = total % 3600 / 60;
  // Minutes are dropped once there is a full day: 93784 seconds give 1 day and 2 hours, without
  // the 3 minutes.
  if (d > 0) return h > 0 ? days(d) + " " + hours(h) : days(d);
  if (h > 0) return m > 0 ? hours(h) + " " + minutes(m) : hours(h);
  return minutes(m);
}

}  // namespace base
