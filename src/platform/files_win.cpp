/*
 * Opens, examines and lists files through the wide Windows API, converting UTF-8 paths on the way
 * in and names and messages on the way out. Both examine and listDirectory build an EntryInfo from
 * attributes and last write time, using the same rule for folders and the same conversion to Unix
 * seconds. Two kinds of error are kept apart: errno for C library calls and GetLastError for
 * Windows calls.
 */
#include "platform/files.hpp"

#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/text_win.hpp"

namespace platform {

std::FILE* openFile(const std::string& path, const char* mode) {
  return _wfopen(toWide(path).c_str(), toWide(mode).c_str());
}

std::string errorText(const std::error_code& code) {
  // Only system category values are Win32 codes that FormatMessageW can look up; errno-style codes
  // keep their own message.
  if (code.category() != std::system_category()) return code.message();
  // FormatMessageW, not the ANSI variant: on a Russian system the text is
  // Cyrillic and must reach the logs as UTF-8.
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the pointer
  // argument, hence the cast of &buffer; LocalFree must release it. IGNORE_INSERTS leaves
  // placeholders such as %1 as they are, since no arguments are supplied for them.
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(code.value()), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return code.message();
  std::wstring text(buffer, length);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return toUtf8(text);
}

std::string lastErrorText() { return std::strerror(errno); }

}  // namespace platform

namespace platform {

namespace {

// FILETIME counts in units of 100 nanoseconds.
constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kEpochDifferenceSeconds = 11644473600;  // 1601-01-01 to 1970-01-01

// Joins the two unsigned halves and drops the fraction of a second: 116444736015000000 ticks are
// 11644473601 whole seconds since 1601, which gives 1.
std::int64_t unixSeconds(const FILETIME& time) {
  std::int64_t ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  std::int64_t seconds = ticks / kTicksPerSecond;
  return seconds - kEpochDifferenceSeconds;
}

// A reparse point (symbolic link, junction) counts as a file: never descended.
bool isPlainDirectory(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Must be called before any other Windows call can replace the last error.
std::string lastError() { return errorText(std::error_code(static_cast<int>(GetLastError()), std::system_category())); }

}  // namespace

base::Result<EntryInfo> examine(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &data)) {
    return base::fail("GetFileAttributesEx %s: %s", path, lastError());
  }
  return EntryInfo{isPlainDirectory(data.dwFileAttributes), unixSeconds(data.ftLastWriteTime)};
}

base::Result<std::vector<DirectoryEntry>> listDirectory(const std::string& path) {
  WIN32_FIND_DATAW data{};
  std::wstring pattern = toWide(path);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  // FindExInfoBasic leaves out the short 8.3 names, and the large fetch asks for bigger batches
  // per query; neither changes which entries are found.
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return base::fail("open %s: %s", path, lastError());
  std::vector<DirectoryEntry> entries;
  do {
    std::wstring_view name = data.cFileName;
    // In a do-while loop continue jumps to the condition, so skipping an entry still advances the
    // search.
    if (name == L"." || name == L"..") continue;
    entries.push_back(
        {toUtf8(name), EntryInfo{isPlainDirectory(data.dwFileAttributes), unixSeconds(data.ftLastWriteTime)}});
  } while (FindNextFileW(find, &data));
  // Saved before FindClose can overwrite it. ERROR_NO_MORE_FILES is the normal end; another code
  // means the listing broke off, and the entries gathered so far are discarded.
  DWORD last = GetLastError();
  FindClose(find);
  if (last != ERROR_NO_MORE_FILES) {
    return base::fail("readdir %s: %s", path,
                      errorText(std::error_code(static_cast<int>(last), std::system_category())));
  }
  return entries;
}

}  // namespace platform
