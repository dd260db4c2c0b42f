#pragma once
// Finding a running program by its executable's file name.

#include <optional>
#include <string>

#include "tools/common/error.hpp"

namespace platform {

// The full executable path of the first running process whose executable is
// called exeName (letter case ignored, as Windows does), or nothing when no
// such process runs. An error when the process list cannot be read, or when
// matching processes run but none of their paths can be read.
// Outside Windows the platform's programs never run, so the answer is an
// empty path at once, without looking.
common::Result<std::optional<std::string>> runningProcessPath(const std::string& exeName);

}  // namespace platform
