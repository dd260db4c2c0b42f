#include "platform/folderTrust.hpp"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/files.hpp"
#include "platform/folderTrust_win.hpp"
#include "platform/text_win.hpp"

namespace platform {

namespace {

// The accounts a program run as SYSTEM may trust with its files.
constexpr std::array<std::string_view, 3> kTrustedSids = {
    "S-1-5-18",                                                        // NT AUTHORITY\SYSTEM
    "S-1-5-32-544",                                                    // BUILTIN\Administrators
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",  // NT SERVICE\TrustedInstaller
};

// On an inherit-only entry it stands for whoever creates a file or folder
// below; only those allowed to create there can.
constexpr std::string_view kCreatorOwner = "S-1-3-0";

// Rights that change a program or a folder's contents. On a folder the first
// two are "add a file" and "add a subfolder"; on a file, "write" and "append".
constexpr ACCESS_MASK kObjectRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                      WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Rights on a folder above that let someone rename or replace the folder
// below it: deleting what it holds, deleting (so renaming) itself, taking
// its access list or ownership.
constexpr ACCESS_MASK kParentRights =
    FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

bool trusted(const std::string& sid, const std::string& runningSid) {
  return sid == runningSid || std::find(kTrustedSids.begin(), kTrustedSids.end(), sid) != kTrustedSids.end();
}

std::string sidText(PSID sid) {
  LPWSTR text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return {};
  std::string out = toUtf8(text);
  LocalFree(text);
  return out;
}

struct Grant {
  std::string sid;
  ACCESS_MASK mask = 0;
};

// The SID and rights of an allowing entry; an empty SID for other entries.
// Object entries carry their SID after the GUIDs their flags announce.
Grant grantOf(const ACE_HEADER* header) {
  switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
      // The callback entry has the same layout up to the SID.
      const auto* entry = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
      return {sidText(const_cast<DWORD*>(&entry->SidStart)), entry->Mask};
    }
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
      const auto* entry = reinterpret_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(header);
      const auto* at = reinterpret_cast<const BYTE*>(&entry->ObjectType);
      if (entry->Flags & ACE_OBJECT_TYPE_PRESENT) at += sizeof(GUID);
      if (entry->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) at += sizeof(GUID);
      return {sidText(const_cast<BYTE*>(at)), entry->Mask};
    }
    default: return {};
  }
}

// Whether the entry reaches what the role is about: for the object, the
// entry applies to it or is inherited by the files it holds; for a folder
// above, only to the folder itself.
bool reaches(const ACE_HEADER* header, TrustRole role) {
  bool appliesHere = (header->AceFlags & INHERIT_ONLY_ACE) == 0;
  if (role == TrustRole::Parent) return appliesHere;
  return appliesHere || (header->AceFlags & OBJECT_INHERIT_ACE) != 0;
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

// The account this program runs as (SYSTEM for a scheduled task), as S-1-...
// text; empty when the process token cannot tell.
std::string runningAccountSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  std::string sid;
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    sid = sidText(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid);
  }
  CloseHandle(token);
  return sid;
}

base::Result<ForeignHolders> readHolders(const std::filesystem::path& path, TrustRole role,
                                         const std::string& runningSid) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD rc = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) {
    return base::fail("GetNamedSecurityInfo %s: %s", toUtf8(path.native()),
                      errorText(std::error_code(static_cast<int>(rc), std::system_category())));
  }
  ForeignHolders holders = foreignHolders(descriptor, role, runningSid);
  LocalFree(descriptor);
  return holders;
}

UntrustedPlace placeOf(const std::filesystem::path& path, PlaceKind kind, const ForeignHolders& holders) {
  UntrustedPlace place;
  place.path = toUtf8(path.native());
  place.kind = kind;
  place.writerSids = holders.writerSids;
  for (const std::string& sid : holders.writerSids) place.writers.push_back(describeSid(sid));
  if (holders.ownerSid) place.owner = holders.ownerSid->empty() ? "?" : describeSid(*holders.ownerSid);
  place.noAccessList = holders.noAccessList;
  return place;
}

}  // namespace

ForeignHolders foreignHolders(PSECURITY_DESCRIPTOR descriptor, TrustRole role, const std::string& runningSid) {
  ForeignHolders holders;
  PSID owner = nullptr;
  BOOL ownerDefaulted = FALSE;
  if (!GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted) || owner == nullptr) {
    holders.ownerSid = std::string();
  } else if (std::string sid = sidText(owner); !trusted(sid, runningSid)) {
    holders.ownerSid = sid;
  }

  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL acl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) || !present || acl == nullptr) {
    holders.noAccessList = true;
    return holders;
  }
  ACCESS_MASK counted = role == TrustRole::Parent ? kParentRights : kObjectRights;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(acl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    Grant grant = grantOf(header);
    if (grant.sid.empty() || (grant.mask & counted) == 0 || !reaches(header, role) || trusted(grant.sid, runningSid)) {
      continue;
    }
    if (grant.sid == kCreatorOwner && (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    auto& sids = holders.writerSids;
    if (std::find(sids.begin(), sids.end(), grant.sid) == sids.end()) sids.push_back(grant.sid);
  }
  return holders;
}

base::Result<std::optional<UntrustedPlace>> untrustedPlace(const std::string& program) {
  std::filesystem::path path(toWide(program));
  PlaceKind kind = PlaceKind::Program;
  const std::string runningSid = runningAccountSid();
  while (true) {
    auto holders =
        readHolders(path, kind == PlaceKind::FolderAbove ? TrustRole::Parent : TrustRole::Object, runningSid);
    if (!holders) return std::unexpected(holders.error());
    if (!holders->empty()) return placeOf(path, kind, *holders);
    std::filesystem::path parent = path.parent_path();
    if (parent.empty() || parent == path) return std::nullopt;
    path = parent;
    kind = kind == PlaceKind::Program ? PlaceKind::Folder : PlaceKind::FolderAbove;
  }
}

}  // namespace platform
