#pragma once
// The local date and time as the logs write it: 2024/05/17 14:03:09.

#include <string>

namespace platform {

std::string localDateTime();

}  // namespace platform
