#pragma once
// Writing a file beside its target and putting it in place in one step, so a
// failed transfer never leaves a broken file under the target's name.

#include <cstdio>
#include <string>

#include "tools/common/error.hpp"

namespace platform {

// Creates a new file for writing (binary); fails when the path exists.
common::Result<std::FILE*> createNewFile(const std::string& path);

// Renames from over to, replacing a file that is there.
common::Status replaceFile(const std::string& from, const std::string& to);

}  // namespace platform
