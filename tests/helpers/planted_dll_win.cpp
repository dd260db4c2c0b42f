// Test helper: a DLL planted where the program must not look for DLLs. The
// test copies it under the names of system DLLs (crypt32.dll, bcrypt.dll, ...)
// into the exe's folder and the current folder.
//
// Whenever a process loads it, it writes the file <its own name>.loaded (for
// example crypt32.dll.loaded) holding its full path and that of the process's
// exe, in the folder that TAVREL_TEST_MARKER_DIR names, or beside itself when
// that is not set. It then refuses to load (DllMain answers FALSE), so a
// process that took it by mistake fails that load instead of calling into a
// DLL that exports nothing; the marker is the evidence either way.

#include <windows.h>

#include <string>

namespace {

std::wstring modulePath(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return L"";
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::string utf8(const std::wstring& wide) {
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

void writeMarker(HMODULE self) {
  std::wstring path = modulePath(self);
  std::size_t slash = path.find_last_of(L"\\/");
  std::wstring folder = slash == std::wstring::npos ? L"." : path.substr(0, slash);
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  wchar_t given[32768];
  DWORD length = GetEnvironmentVariableW(L"TAVREL_TEST_MARKER_DIR", given, 32768);
  if (length > 0 && length < 32768) folder.assign(given, length);
  // Appended, not replaced: two processes that both took it leave two lines.
  HANDLE marker = CreateFileW((folder + L"\\" + name + L".loaded").c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return;
  std::string line = utf8(path) + " loaded by " + utf8(modulePath(nullptr)) + "\r\n";
  DWORD written = 0;
  WriteFile(marker, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(marker);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  writeMarker(self);
  return FALSE;
}
