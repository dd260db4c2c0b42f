#include "platform/folderTrust.hpp"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "platform/files.hpp"
#include "platform/folderTrust_win.hpp"
#include "platform/text_win.hpp"

namespace platform {

namespace {

constexpr std::string_view kEveryone = "S-1-1-0";

// Groups that ordinary, non-administrator accounts belong to.
constexpr std::array<std::string_view, 4> kOrdinaryGroups = {
    "S-1-5-32-545",  // BUILTIN\Users
    "S-1-5-11",      // NT AUTHORITY\Authenticated Users
    kEveryone,       // Everyone
    "S-1-5-4",       // NT AUTHORITY\INTERACTIVE
};

// Rights that change a folder's contents or its files. On a folder the first
// two are "add a file" and "add a subfolder"; on a file, "write" and "append".
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                      WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

std::string sidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return {};
  std::string out = toUtf8(text);
  LocalFree(text);
  return out;
}

// The entry's SID when it allows change rights where they matter, else empty.
std::string changingSid(const ACE_HEADER* header) {
  if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) return {};
  bool appliesHere = (header->AceFlags & INHERIT_ONLY_ACE) == 0;
  bool reachesFiles = (header->AceFlags & OBJECT_INHERIT_ACE) != 0;
  // The callback entry has the same layout up to the SID.
  const auto* entry = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
  if ((!appliesHere && !reachesFiles) || (entry->Mask & kChangeRights) == 0) return {};
  return sidText(const_cast<DWORD*>(&entry->SidStart));
}

// The system's name of a SID with the SID after it: "Users (S-1-5-32-545)".
std::string describeSid(const std::string& text) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(toWide(text).c_str(), &sid)) return text;
  wchar_t name[256] = {};
  wchar_t domain[256] = {};
  DWORD nameSize = 256;
  DWORD domainSize = 256;
  SID_NAME_USE use;
  bool named = LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use) != 0;
  LocalFree(sid);
  return named ? toUtf8(name) + " (" + text + ")" : text;
}

}  // namespace

std::vector<std::string> ordinaryWriterSids(PSECURITY_DESCRIPTOR descriptor) {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL acl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) || !present || acl == nullptr) {
    return {std::string(kEveryone)};
  }
  std::vector<std::string> sids;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(acl, i, &ace)) continue;
    std::string sid = changingSid(static_cast<const ACE_HEADER*>(ace));
    bool ordinary = std::find(kOrdinaryGroups.begin(), kOrdinaryGroups.end(), sid) != kOrdinaryGroups.end();
    if (ordinary && std::find(sids.begin(), sids.end(), sid) == sids.end()) sids.push_back(sid);
  }
  return sids;
}

base::Result<std::vector<std::string>> ordinaryWriters(const std::string& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD rc = GetNamedSecurityInfoW(toWide(folder).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                   nullptr, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) {
    return base::fail("GetNamedSecurityInfo %s: %s", folder,
                      errorText(std::error_code(static_cast<int>(rc), std::system_category())));
  }
  std::vector<std::string> writers;
  for (const std::string& sid : ordinaryWriterSids(descriptor)) writers.push_back(describeSid(sid));
  LocalFree(descriptor);
  return writers;
}

}  // namespace platform
