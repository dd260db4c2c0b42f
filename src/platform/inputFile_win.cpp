/*
 * Gives read-only access to a file through one native handle, which InputFile owns as an integer.
 * openInputFile hands the handle over, inputFileState and readAt borrow it, and the destructor or
 * a move assignment closes it. Each read carries its own offset, so no seek is needed beforehand.
 */
#include "platform/inputFile.hpp"

#include <windows.h>

#include <system_error>

#include "platform/files.hpp"
#include "platform/text_win.hpp"

namespace platform {

namespace {

HANDLE nativeHandle(const InputFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

// Takes the calling thread's last error, so it must run before another system call can replace it.
std::string lastWindowsError() {
  return errorText(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

}  // namespace

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (handle != kClosed) CloseHandle(nativeHandle(*this));
    handle = other.handle;
    // The source gives up the handle, or its destructor would close it a second time.
    other.handle = kClosed;
  }
  return *this;
}

InputFile::~InputFile() {
  if (handle != kClosed) CloseHandle(nativeHandle(*this));
}

base::Result<InputFile> openInputFile(const std::string& path) {
  // Not shared for writing: a file that a backup program is still writing
  // fails here, and no program can start writing it while it is being sent.
  // Deleting or renaming it does not change what this handle reads.
  HANDLE file = CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_SHARING_VIOLATION) {
      return base::fail("open %s: файл открыт другой программой (возможно, он ещё записывается)", path);
    }
    return base::fail("open %s: %s", path, lastWindowsError());
  }
  return InputFile(reinterpret_cast<std::intptr_t>(file));
}

base::Result<FileState> inputFileState(const InputFile& file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(nativeHandle(file), &info)) {
    return base::fail("GetFileInformationByHandle: %s", lastWindowsError());
  }
  // Joins two 32-bit halves: high 1 and low 5 give 4294967301.
  auto wide = [](DWORD high, DWORD low) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
  };
  return FileState{wide(info.nFileSizeHigh, info.nFileSizeLow),
                   wide(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime)};
}

base::Result<std::size_t> readAt(const InputFile& file, std::int64_t offset, char* buffer, std::size_t size) {
  OVERLAPPED at{};
  // The reverse split: offset 4294967301 becomes Offset 5 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  // One call reads at most 1 GiB, as a DWORD cannot hold every size_t. A caller must expect a
  // count below size and go on from there.
  DWORD wanted = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(nativeHandle(file), buffer, wanted, &got, &at)) {
    // A read that starts at the end of the file fails with this code; callers see it as 0 bytes.
    if (GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
    return base::fail("ReadFile: %s", lastWindowsError());
  }
  return static_cast<std::size_t>(got);
}

}  // namespace platform
