#include "platform/host.hpp"

#include <windows.h>

#include "platform/files.hpp"
#include "platform/text_win.hpp"

namespace platform {

base::Result<std::string> hostName() {
  wchar_t name[256] = {};
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name, &size)) {
    return base::fail("GetComputerNameEx: %s",
                      errorText(std::error_code(static_cast<int>(GetLastError()), std::system_category())));
  }
  return toUtf8(std::wstring_view(name, size));
}

bool CheckRoot() {
  // The same answer as "net session" succeeding: an elevated token that is a
  // member of the Administrators group.
  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &administrators)) {
    return false;
  }
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
  FreeSid(administrators);
  return member != FALSE;
}

namespace {

using TempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);

// GetTempPath2W, where the system has it (Windows 11, Windows Server 2022 and
// updated earlier releases), else GetTempPathW. The two differ only for a
// process running as SYSTEM: the first gives it the system's own folder
// C:\Windows\SystemTemp, which only administrators can use; the second gives
// C:\Windows\Temp, where every user may create files. Looked up at run time
// because older systems lack it.
TempPathFunction tempPathFunction() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "GetTempPath2W") : nullptr;
  if (found == nullptr) return GetTempPathW;
  return reinterpret_cast<TempPathFunction>(reinterpret_cast<void (*)()>(found));
}

}  // namespace

std::string GetTempDir() {
  wchar_t buffer[MAX_PATH + 2] = {};
  DWORD length = tempPathFunction()(MAX_PATH + 1, buffer);
  std::wstring dir(buffer, length);
  // "C:\Temp\" -> "C:\Temp", but "C:\" stays a root.
  if (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();
  return toUtf8(dir);
}

}  // namespace platform
