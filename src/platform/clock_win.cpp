/*
 * Formats the current local time for logs and a given UTC moment for reports; localtime_s and
 * gmtime_s fill a tm from which strftime writes the text.
 */
#include "platform/clock.hpp"

#include <ctime>

namespace platform {

std::string localDateTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &now);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &local);
  return buf;
}

std::string utcDateTime(std::int64_t secondsSince1970) {
  auto moment = static_cast<std::time_t>(secondsSince1970);
  std::tm utc{};
  gmtime_s(&utc, &moment);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

}  // namespace platform
