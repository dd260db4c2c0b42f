#include <windows.h>

#include <memory>
#include <system_error>

#include "platform/commandLine.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/text_win.hpp"

namespace platform {

namespace {

struct HandleCloser {
  using pointer = HANDLE;
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct AttributeListDeleter {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
    DeleteProcThreadAttributeList(list);
    HeapFree(GetProcessHeap(), 0, list);
  }
};
using AttributeList = std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter>;

std::string lastError() {
  return errorText(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

std::wstring environmentValue(const wchar_t* name) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  size = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(size);
  return value;
}

std::vector<std::wstring> splitList(const std::wstring& text) {
  std::vector<std::wstring> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(L';', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring item = text.substr(start, end - start);
    // Folders in PATH may stand in double quotes.
    if (item.size() >= 2 && item.front() == L'"' && item.back() == L'"') item = item.substr(1, item.size() - 2);
    if (!item.empty()) items.push_back(item);
    start = end + 1;
  }
  return items;
}

bool isFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The candidates of one folder: the name itself when it already has an
// extension, then the name with each executable extension.
std::wstring findInFolder(std::wstring folder, const std::wstring& name, const std::vector<std::wstring>& extensions) {
  if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  if (name.find(L'.') != std::wstring::npos && isFile(folder + name)) return folder + name;
  for (const std::wstring& extension : extensions) {
    if (isFile(folder + name + extension)) return folder + name + extension;
  }
  return {};
}

// Standard input from the null device, inheritable by the child.
Handle openNullInput() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Limits what the child inherits to its standard handles, so that no other
// handle of this program (log files, another pipe) stays open in it.
base::Result<AttributeList> inheritOnly(HANDLE* handles, std::size_t count) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  auto* raw = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, size));
  if (raw == nullptr) return base::fail("не хватает памяти для запуска программы");
  if (!InitializeProcThreadAttributeList(raw, 1, 0, &size)) {
    std::string reason = lastError();
    HeapFree(GetProcessHeap(), 0, raw);
    return base::fail("InitializeProcThreadAttributeList: %s", reason);
  }
  AttributeList list(raw);
  if (!UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                 nullptr, nullptr)) {
    return base::fail("UpdateProcThreadAttribute: %s", lastError());
  }
  return list;
}

std::string readAll(HANDLE pipe) {
  std::string output;
  char buffer[8192];
  DWORD read = 0;
  // The read fails with a broken pipe once every writer has closed its end.
  while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) output.append(buffer, read);
  return output;
}

// The folder of the program at path, made absolute against our current
// folder; empty when the path cannot be made absolute.
std::wstring programFolder(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  wchar_t* file = nullptr;
  size = GetFullPathNameW(path.c_str(), size, full.data(), &file);
  if (size == 0 || file == nullptr) return {};
  full.resize(static_cast<std::size_t>(file - full.data()));
  return full;
}

}  // namespace

std::string findProgram(const std::string& name) {
  if (name.empty() || name.find_first_of("\\/:") != std::string::npos) return name;
  std::wstring wideName = toWide(name);
  std::wstring extensionText = environmentValue(L"PATHEXT");
  if (extensionText.empty()) extensionText = L".COM;.EXE;.BAT;.CMD";
  std::vector<std::wstring> extensions = splitList(extensionText);
  // PATHEXT names the extensions in capitals; the found path shows them as files are usually named.
  for (std::wstring& extension : extensions) {
    for (wchar_t& c : extension) {
      if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
  }
  for (const std::wstring& folder : splitList(environmentValue(L"PATH"))) {
    std::wstring found = findInFolder(folder, wideName, extensions);
    if (!found.empty()) return toUtf8(found);
  }
  return {};
}

base::Result<FinishedProgram> runProgram(const std::string& path, const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readRaw = nullptr;
  HANDLE writeRaw = nullptr;
  if (!CreatePipe(&readRaw, &writeRaw, &inheritable, 0)) return base::fail("не удалось создать канал: %s", lastError());
  Handle readEnd(readRaw);
  Handle writeEnd(writeRaw);
  SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
  Handle nullInput = openNullInput();
  if (nullInput.get() == INVALID_HANDLE_VALUE) return base::fail("не удалось открыть NUL: %s", lastError());

  HANDLE inherited[] = {nullInput.get(), writeEnd.get()};
  auto attributes = inheritOnly(inherited, 2);
  if (!attributes) return std::unexpected(attributes.error());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nullInput.get();
  startup.StartupInfo.hStdOutput = writeEnd.get();
  startup.StartupInfo.hStdError = writeEnd.get();
  startup.lpAttributeList = attributes->get();

  std::wstring application = toWide(path);
  std::wstring commandLine = toWide(platform::WindowsCommandLine(path, args));
  std::wstring folder = programFolder(application);
  if (folder.empty()) return base::fail("не удалось запустить программу %s: %s", path, lastError());
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                      nullptr, folder.c_str(), &startup.StartupInfo, &process)) {
    return base::fail("не удалось запустить программу %s: %s", path, lastError());
  }
  Handle processHandle(process.hProcess);
  CloseHandle(process.hThread);
  // Only the child holds the writing end now; the reading ends when it (and
  // whatever it started that kept the pipe) has gone.
  writeEnd.reset();
  nullInput.reset();

  FinishedProgram finished;
  finished.output = readAll(readEnd.get());
  WaitForSingleObject(processHandle.get(), INFINITE);
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(processHandle.get(), &exitCode)) {
    return base::fail("не удалось узнать код завершения программы %s: %s", path, lastError());
  }
  finished.exitCode = exitCode;
  return finished;
}

}  // namespace platform
