/*
 * Decides from the text of a server name alone whether it means this machine, with no name
 * resolution. Addresses are parsed into bytes first, so that different spellings of one address
 * compare equal. checkServerName rejects impossible characters, then isLocalServer tries the fixed
 * names, the loopback addresses and the host name.
 */
#include "tools/sql/localServer.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/text.hpp"
#include "platform/text.hpp"

namespace sql {

namespace {

using Bytes = std::vector<std::uint8_t>;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty parts are kept, so "1..2" gives three parts and an empty text gives one; the parsers rely
// on this to reject doubled or trailing separators.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Dotted decimal, four parts of 0..255 without leading zeros.
std::optional<Bytes> parseIPv4(std::string_view text) {
  auto parts = split(text, '.');
  if (parts.size() != 4) return std::nullopt;
  Bytes bytes;
  for (std::string_view part : parts) {
    // At most three digits are let through, which keeps value at 999 or below before the range
    // check.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    int value = 0;
    for (char c : part) {
      if (!isDigit(c)) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

// Groups of one to four hex digits; the last may be dotted IPv4.
std::optional<Bytes> parseGroups(std::string_view text, bool allowIPv4Tail) {
  Bytes bytes;
  // An empty side of "::" is valid and adds no bytes.
  if (text.empty()) return bytes;
  auto groups = split(text, ':');
  for (std::size_t i = 0; i < groups.size(); ++i) {
    std::string_view group = groups[i];
    if (allowIPv4Tail && i + 1 == groups.size() && group.find('.') != std::string_view::npos) {
      auto v4 = parseIPv4(group);
      if (!v4) return std::nullopt;
      bytes.insert(bytes.end(), v4->begin(), v4->end());
      continue;
    }
    if (group.empty() || group.size() > 4) return std::nullopt;
    int value = 0;
    for (char c : group) {
      if (hexValue(c) < 0) return std::nullopt;
      value = value * 16 + hexValue(c);
    }
    // The high byte goes first: the group "7f00" gives 0x7f and then 0x00.
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value & 0xff));
  }
  return bytes;
}

// Returns exactly 16 bytes or nothing. Without "::" the groups must fill all 16 themselves.
std::optional<Bytes> parseIPv6(std::string_view text) {
  auto gap = text.find("::");
  if (gap == std::string_view::npos) {
    auto bytes = parseGroups(text, true);
    if (!bytes || bytes->size() != 16) return std::nullopt;
    return bytes;
  }
  // Searching from gap + 1 also rejects ":::", where the second pair overlaps the first.
  if (text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
  // A dotted IPv4 part may only end the address, so it is refused before the gap.
  auto head = parseGroups(text.substr(0, gap), false);
  auto tail = parseGroups(text.substr(gap + 2), true);
  // The limit of 14 bytes leaves at least one zero group for "::" to stand for.
  if (!head || !tail || head->size() + tail->size() > 14) return std::nullopt;
  Bytes bytes = *head;
  // For "::1" the head is empty and the tail has 2 bytes: the head grows to 14 zero bytes and the
  // tail completes the 16.
  bytes.resize(16 - tail->size(), 0);
  bytes.insert(bytes.end(), tail->begin(), tail->end());
  return bytes;
}

bool isIPv6Loopback(const Bytes& bytes) {
  static const Bytes loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const Bytes mappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (bytes == loopback) return true;
  return std::equal(mappedPrefix.begin(), mappedPrefix.end(), bytes.begin()) && bytes[12] == 127;
}

// Characters that no host part of an address can hold.
bool isForbiddenInHost(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return true;
  static constexpr std::string_view forbidden = "\\/?#@\"<>^`{}|";
  return forbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool isLoopbackAddress(std::string_view text) {
  if (auto v4 = parseIPv4(text)) return (*v4)[0] == 127;
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  auto v6 = parseIPv6(text);
  return v6 && isIPv6Loopback(*v6);
}

bool isLocalServer(const std::string& name, const std::string& hostName) {
  std::string upper = platform::upperCase(name);
  if (upper.empty() || upper == "LOCALHOST" || upper == "." || upper == "(LOCAL)") return true;
  if (isLoopbackAddress(name)) return true;
  return !hostName.empty() && upper == platform::upperCase(hostName);
}

// The characters are checked first, so a name such as "host\instance" is reported as an invalid
// address and not as a remote server. Reading them as unsigned keeps bytes above 0x7f from
// counting as control characters.
base::Status checkServerName(const std::string& name, const std::string& hostName) {
  for (unsigned char c : name) {
    if (isForbiddenInHost(c)) return base::fail("invalid address: the server name %q cannot be a host name", name);
  }
  if (!isLocalServer(name, hostName))
    return base::fail("Cannot open a Shared Memory connection to a remote SQL server");
  return {};
}

}  // namespace sql
