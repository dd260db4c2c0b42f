#pragma once
// Quantities as an administrator writes them in a flag: a duration ("36h",
// "90m", "2d"; a bare number is hours) and a rate in bytes per second
// ("20M"; K, M and G are binary multiples), and an age as a person reads it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// A whole number of minutes (m), hours (h, or no unit) or days (d), from 1;
// nothing for any other text, for 0 and for what overflows.
std::optional<std::chrono::seconds> ParseDuration(std::string_view text);

// A whole number of bytes per second, optionally followed by K, M or G
// (1024, 1024², 1024³; either case), from 1; nothing for any other text.
std::optional<std::int64_t> ParseRate(std::string_view text);

// An age in Russian words, to the two largest units that matter: "3 дня 4
// часа", "5 часов 1 минута", "12 минут", "0 минут" below a minute.
std::string AgeText(std::chrono::seconds age);

}  // namespace base
