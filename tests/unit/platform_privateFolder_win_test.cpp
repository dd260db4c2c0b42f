// The folder of one run's own, its access list read back from the system:
// protected from the parent's entries and open to SYSTEM, Administrators and
// the running account alone (Windows build only).

#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "base/text.hpp"
#include "platform/privateFolder.hpp"
#include "platform/privateFolder_win.hpp"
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

struct Entry {
  ACCESS_MASK mask = 0;
  BYTE flags = 0;
};

struct AccessList {
  bool isProtected = false;
  std::map<std::string, Entry> allowed;  // by SID
  int others = 0;                        // entries of any other type
};

AccessList readAccessList(PSECURITY_DESCRIPTOR descriptor) {
  AccessList list;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    list.isProtected = (control & SE_DACL_PROTECTED) != 0;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL acl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) || !present || acl == nullptr) {
    list.allowed["S-1-1-0"] = {GENERIC_ALL, 0};  // no list: everyone may do everything
    return list;
  }
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(acl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      ++list.others;
      continue;
    }
    const auto* entry = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    list.allowed[sidText(const_cast<DWORD*>(&entry->SidStart))] = {entry->Mask, header->AceFlags};
  }
  return list;
}

void expectPrivate(const AccessList& list, const std::set<std::string>& sids) {
  EXPECT_TRUE(list.isProtected);
  EXPECT_EQ(list.others, 0);
  std::set<std::string> granted;
  for (const auto& [sid, entry] : list.allowed) {
    granted.insert(sid);
    EXPECT_EQ(entry.mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS)) << sid;
    EXPECT_EQ(entry.flags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) << sid;
  }
  EXPECT_EQ(granted, sids);
}

const std::string kSystem = "S-1-5-18";
const std::string kAdministrators = "S-1-5-32-544";

TEST(PrivateFolderWin, AccessListGrantsOnlySystemAdministratorsAndTheAccount) {
  const std::pair<std::string, std::set<std::string>> cases[] = {
      {"S-1-5-21-1-2-3-1001", {kSystem, kAdministrators, "S-1-5-21-1-2-3-1001"}},
      {kSystem, {kSystem, kAdministrators}},  // a nightly task run as SYSTEM
  };
  for (const auto& [user, sids] : cases) {
    SCOPED_TRACE(user);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        platform::privateFolderSddl(platform::toWide(user)).c_str(), SDDL_REVISION_1, &descriptor, nullptr));
    expectPrivate(readAccessList(descriptor), sids);
    LocalFree(descriptor);
  }
}

// Wine keeps no access list of a file as given: it shows one rebuilt from the
// Unix mode bits, naming the owner, SYSTEM and Everyone for what others may do.
bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(PrivateFolderWin, CreatedFolderReadBackNamesNoOneElse) {
  std::string user = processUser();
  ASSERT_FALSE(user.empty());
  fs::path parent = openParent();
  ASSERT_TRUE(fs::is_directory(parent));
  auto made = platform::createPrivateFolder(base::pathText(parent));
  ASSERT_TRUE(made) << made.error().text();

  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(platform::toWide(*made).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, nullptr, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  AccessList list = readAccessList(descriptor);
  LocalFree(descriptor);
  std::set<std::string> expected = {kSystem, kAdministrators, user};
  if (!underWine()) {
    expectPrivate(list, expected);
  } else {
    EXPECT_TRUE(list.allowed.contains(user));
    for (const auto& [sid, entry] : list.allowed) EXPECT_TRUE(expected.contains(sid)) << sid;
  }
  fs::remove_all(parent);
}

}  // namespace
