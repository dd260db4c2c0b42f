#pragma once
// Writing a file beside its target and putting it in place in one step, so a
// failed transfer never leaves a broken file under the target's name.

#include <cstdio>
#include <string>

#include "base/error.hpp"

namespace platform {

// Creates a new file for writing (binary); fails when the path exists.
base::Result<std::FILE*> createNewFile(const std::string& path);

// Writes what the system holds of the file (its buffered stream already
// flushed) to the disk, so that it survives a crash or a power cut.
base::Status flushToDisk(std::FILE* file);

// Renames from over to, replacing a file that is there, and makes the new
// name durable: on Windows the move is written through to the disk; on POSIX
// systems the folder that holds the name is flushed after the rename.
base::Status replaceFile(const std::string& from, const std::string& to);

}  // namespace platform
