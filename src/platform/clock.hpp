#pragma once
// The local date and time as the logs write it: 2024/05/17 14:03:09; and a
// moment in UTC as reports for other programs write it: 2024-05-17T11:03:09Z.

#include <cstdint>
#include <string>

namespace platform {

std::string localDateTime();

// The moment secondsSince1970 (UTC) in ISO 8601, UTC, whole seconds:
// "2024-05-17T11:03:09Z".
std::string utcDateTime(std::int64_t secondsSince1970);

}  // namespace platform
