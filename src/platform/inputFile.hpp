#pragma once
// A file opened for reading at explicit offsets. Several threads may read one
// open file at once, each at its own offset, without a shared file position
// (pread on POSIX, ReadFile with an offset on Windows).

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.hpp"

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

// What an open file is like at one moment: two looks that give the same
// state saw the same size and the same time of the last write.
struct FileState {
  std::int64_t size = 0;
  // The last write in the system's own units (nanoseconds on POSIX, 100 ns
  // ticks on Windows); only compared, never shown.
  std::int64_t modified = 0;

  bool operator==(const FileState&) const = default;
};

// Opens a file (UTF-8 path) for reading. On Windows the file is shared for
// reading only: a file that another program holds open for writing (a backup
// still being written) cannot be opened, and none can open it for writing
// while it is open here. POSIX has no such sharing modes; there a writer is
// seen by the file's state changing (inputFileState).
base::Result<InputFile> openInputFile(const std::string& path);

// The file's current size and time of the last write.
base::Result<FileState> inputFileState(const InputFile& file);

// Reads up to size bytes at offset; fewer only at the end of the file (0 there).
base::Result<std::size_t> readAt(const InputFile& file, std::int64_t offset, char* buffer, std::size_t size);

}  // namespace platform
