#include "platform/host.hpp"

#include <windows.h>

#include "platform/files.hpp"
#include "platform/text_win.hpp"

namespace platform {

common::Result<std::string> hostName() {
  wchar_t name[256] = {};
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name, &size)) {
    return common::fail("GetComputerNameEx: %s", errorText(std::error_code(static_cast<int>(GetLastError()), std::system_category())));
  }
  return toUtf8(std::wstring_view(name, size));
}

bool isAdministrator() {
  // The same answer as "net session" succeeding: an elevated token that is a
  // member of the Administrators group.
  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                0, &administrators)) {
    return false;
  }
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
  FreeSid(administrators);
  return member != FALSE;
}

std::string tempDir() {
  wchar_t buffer[MAX_PATH + 2] = {};
  DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  std::wstring dir(buffer, length);
  // "C:\Temp\" -> "C:\Temp", but "C:\" stays a root.
  if (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();
  return toUtf8(dir);
}

}  // namespace platform
