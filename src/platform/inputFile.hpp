#pragma once
// A file opened for reading at explicit offsets. Several threads may read one
// open file at once, each at its own offset, without a shared file position
// (pread on POSIX, ReadFile with an offset on Windows).

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/common/error.hpp"

namespace platform {

struct InputFile {
  InputFile() = default;
  explicit InputFile(std::intptr_t nativeHandle) : handle(nativeHandle) {}
  InputFile(InputFile&& other) noexcept : handle(other.handle) { other.handle = kClosed; }
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle = kClosed;  // a descriptor on POSIX, a HANDLE on Windows
};

// Opens a file (UTF-8 path) for reading; other programs may keep writing it.
common::Result<InputFile> openInputFile(const std::string& path);

// The file's current size in bytes.
common::Result<std::int64_t> inputFileSize(const InputFile& file);

// Reads up to size bytes at offset; fewer only at the end of the file (0 there).
common::Result<std::size_t> readAt(const InputFile& file, std::int64_t offset, char* buffer, std::size_t size);

}  // namespace platform
