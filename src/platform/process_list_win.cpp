#include "platform/process_list.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include <memory>
#include <optional>
#include <system_error>

#include "platform/files.hpp"
#include "platform/text_win.hpp"

namespace platform {

namespace {

// Both values are checked because OpenProcess reports failure as null and CreateToolhelp32Snapshot
// as INVALID_HANDLE_VALUE.
struct HandleCloser {
  using pointer = HANDLE;
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::string lastError() { return errorText(std::error_code(static_cast<int>(GetLastError()), std::system_category())); }

// Compares whole names without locale rules: "TOOL.EXE" equals "tool.exe", but "tool" does not.
bool sameName(const wchar_t* a, const std::wstring& b) {
  return CompareStringOrdinal(a, -1, b.c_str(), static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The full path of a process's executable, read with the least access that
// allows it, so that services of other accounts can be read without elevation.
// Nothing when the process ended after the snapshot was taken.
base::Result<std::optional<std::string>> imagePath(DWORD processId) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (process.get() == nullptr) {
    // OpenProcess gives this code for an id that no longer names a process; access denied, for
    // example, stays an error.
    if (GetLastError() == ERROR_INVALID_PARAMETER) return std::nullopt;
    return base::fail("OpenProcess %d: %s", processId, lastError());
  }
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) {
    return base::fail("QueryFullProcessImageName %d: %s", processId, lastError());
  }
  // On success size counts the characters written without the terminating zero, so this cuts off
  // the unused padding.
  path.resize(size);
  return toUtf8(path);
}

}  // namespace

base::Result<std::vector<std::string>> runningProcessPaths(const std::string& exeName) {
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == INVALID_HANDLE_VALUE) return base::fail("CreateToolhelp32Snapshot: %s", lastError());
  std::wstring wanted = toWide(exeName);
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof entry;
  std::vector<std::string> paths;
  if (!Process32FirstW(snapshot.get(), &entry)) {
    if (GetLastError() == ERROR_NO_MORE_FILES) return paths;
    return base::fail("Process32First: %s", lastError());
  }
  do {
    // In a do-while loop, continue still evaluates the condition, so the walk moves on to the next
    // entry.
    if (!sameName(entry.szExeFile, wanted)) continue;
    auto path = imagePath(entry.th32ProcessID);
    if (!path) return std::unexpected(path.error());
    if (path->has_value()) paths.push_back(std::move(**path));
  } while (Process32NextW(snapshot.get(), &entry));
  return paths;
}

}  // namespace platform
