#include "platform/privateFolder.hpp"

#include <windows.h>
#include <sddl.h>

#include <memory>
#include <system_error>

#include "platform/files.hpp"
#include "platform/privateFolder_win.hpp"
#include "platform/text_win.hpp"

namespace platform {

namespace {

constexpr std::wstring_view kSystemSid = L"S-1-5-18";

std::string lastError() { return errorText(std::error_code(static_cast<int>(GetLastError()), std::system_category())); }

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

// The SID of the account the process runs as, as S-1-... text.
base::Result<std::wstring> processUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return base::fail("OpenProcessToken: %s", lastError());
  }
  std::unique_ptr<void, HandleCloser> tokenOwner(token);
  DWORD size = 0;
  // This call is expected to fail: it only reports how many bytes the user record needs.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::unique_ptr<BYTE[]> buffer(new BYTE[size == 0 ? 1 : size]);
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
    return base::fail("GetTokenInformation: %s", lastError());
  }
  LPWSTR text = nullptr;
  // The SID lies inside buffer, so buffer must stay alive until the conversion is done.
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text)) {
    return base::fail("ConvertSidToStringSid: %s", lastError());
  }
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

}  // namespace

std::wstring privateFolderSddl(const std::wstring& userSid) {
  // P: the parent's entries are not inherited; OICI: files and folders made
  // inside get the same entries; FA: full control.
  std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  // SYSTEM, S-1-5-18, is already covered by the SY entry and gets two entries in all; any other
  // account adds a third.
  if (userSid != kSystemSid) sddl += L"(A;OICI;FA;;;" + userSid + L")";
  return sddl;
}

base::Status makePrivateFolder(const std::string& path) {
  auto user = processUserSid();
  if (!user) return std::unexpected(user.error());
  std::wstring sddl = privateFolderSddl(*user);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return base::fail("ConvertStringSecurityDescriptorToSecurityDescriptor: %s", lastError());
  }
  // attributes keeps only the raw pointer, so this owner must live until CreateDirectoryW has
  // returned.
  std::unique_ptr<void, LocalFreer> descriptorOwner(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  // CreateDirectoryW fails with ERROR_ALREADY_EXISTS on any existing name.
  if (!CreateDirectoryW(toWide(path).c_str(), &attributes)) {
    return base::fail("CreateDirectory %s: %s", path, lastError());
  }
  return {};
}

}  // namespace platform
