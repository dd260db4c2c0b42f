#pragma once
// Finding running programs by their executable's file name.

#include <string>
#include <vector>

#include "base/error.hpp"

namespace platform {

// The full executable paths of all running processes whose executable is
// called exeName (letter case ignored, as Windows does), in the order the
// system lists them; empty when none runs. An error when the process list
// cannot be read, or when the path of a matching process cannot be read:
// where that process's program lies could not be checked.
// Outside Windows the platform's programs never run, so the answer is one
// empty path at once, without looking.
base::Result<std::vector<std::string>> runningProcessPaths(const std::string& exeName);

}  // namespace platform
