#include "platform/inputFile.hpp"

#include <windows.h>

#include <system_error>

#include "platform/files.hpp"
#include "platform/text_win.hpp"

namespace platform {

namespace {

HANDLE nativeHandle(const InputFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

std::string lastWindowsError() {
  return errorText(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

}  // namespace

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (handle != kClosed) CloseHandle(nativeHandle(*this));
    handle = other.handle;
    other.handle = kClosed;
  }
  return *this;
}

InputFile::~InputFile() {
  if (handle != kClosed) CloseHandle(nativeHandle(*this));
}

common::Result<InputFile> openInputFile(const std::string& path) {
  // Shared for writing and deleting too: a backup program may still hold the file.
  HANDLE file = CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return common::fail("open %s: %s", path, lastWindowsError());
  return InputFile(reinterpret_cast<std::intptr_t>(file));
}

common::Result<std::int64_t> inputFileSize(const InputFile& file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(nativeHandle(file), &size)) return common::fail("GetFileSizeEx: %s", lastWindowsError());
  return static_cast<std::int64_t>(size.QuadPart);
}

common::Result<std::size_t> readAt(const InputFile& file, std::int64_t offset, char* buffer, std::size_t size) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD wanted = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(nativeHandle(file), buffer, wanted, &got, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
    return common::fail("ReadFile: %s", lastWindowsError());
  }
  return static_cast<std::size_t>(got);
}

}  // namespace platform
