/*
 * Formats the current local time; Microsoft's localtime_s takes the result first, the time second.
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

}  // namespace platform
