// The folder of one run's own, its access list read back from the system:
// protected from the parent's entries and open to SYSTEM, Administrators and
// the running account alone (Windows build only).

#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <set>
#include <string>

#include "base/text.hpp"
#include "platform/privateFolder.hpp"
#include "platform/text_win.hpp"

namespace {

namespace fs = std::filesystem;

std::string sidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return {};
  std::string out = platform::toUtf8(text);
  LocalFree(text);
  return out;
}

// The account of the test process, read here without the program's helpers.
std::string processUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  BYTE buffer[512] = {};
  DWORD size = 0;
  bool read = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != 0;
  CloseHandle(token);
  return read ? sidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) : std::string();
}

// A parent that lets Everyone do everything, in files and folders below too:
// the entry a protected access list must not take over.
fs::path openParent() {
  fs::path parent = fs::temp_directory_path() / "tavrel-private-acl";
  fs::remove_all(parent);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)(A;OICI;FA;;;SY)", SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return parent;
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  CreateDirectoryW(parent.wstring().c_str(), &attributes);
  LocalFree(descriptor);
  return parent;
}

TEST(PrivateFolderWin, AccessListIsProtectedAndNamesOnlySystemAdministratorsAndTheUser) {
  std::string user = processUser();
  ASSERT_FALSE(user.empty());
  fs::path parent = openParent();
  ASSERT_TRUE(fs::is_directory(parent));
  auto made = platform::createPrivateFolder(base::pathText(parent));
  ASSERT_TRUE(made) << made.error().text();

  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL acl = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(platform::toWide(*made).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &acl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  ASSERT_NE(acl, nullptr);
  std::set<std::string> granted;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, i, &ace));
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE) << i;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    std::string sid = sidText(const_cast<DWORD*>(&allowed->SidStart));
    EXPECT_EQ(allowed->Mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS)) << sid;
    EXPECT_EQ(header->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERITED_ACE),
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)
        << sid;
    granted.insert(sid);
  }
  LocalFree(descriptor);
  EXPECT_EQ(granted, (std::set<std::string>{"S-1-5-18", "S-1-5-32-544", user}));
  fs::remove_all(parent);
}

}  // namespace
