// The access-list rule behind the trust in a platform's folder, on security
// descriptors built here from their SDDL text (Windows build only).

#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "platform/folderTrust_win.hpp"
#include "platform/text_win.hpp"

namespace {

using Sids = std::vector<std::string>;

const std::string kUsers = "S-1-5-32-545";
const std::string kAuthenticated = "S-1-5-11";
const std::string kEveryone = "S-1-1-0";
const std::string kInteractive = "S-1-5-4";

Sids writersOf(const std::string& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(platform::toWide(sddl).c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    ADD_FAILURE() << "bad SDDL " << sddl << ": " << GetLastError();
    return {};
  }
  Sids sids = platform::ordinaryWriterSids(descriptor);
  LocalFree(descriptor);
  return sids;
}

// Administrators, SYSTEM and TrustedInstaller own the folder in every case.
const std::string kAdministrators = "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;FA;;;S-1-5-80-956008885-3418522649-"
                                    "1831038044-1853292631-2271478464)(A;OICIIO;GA;;;CO)";

TEST(FolderTrust, OnlyOrdinaryGroupsWithChangeRightsCount) {
  const std::pair<std::string, Sids> cases[] = {
      // C:\Program Files: users read and run, nothing more.
      {kAdministrators + "(A;OICI;0x1200a9;;;BU)(A;OICI;0x1200a9;;;AC)", {}},
      // A folder made under C:\ keeps the drive's "modify" for Authenticated Users.
      {kAdministrators + "(A;ID;0x1301bf;;;AU)(A;OICIIOID;SDGXGWGR;;;AU)", {kAuthenticated}},
      // Write to files only (inherited by them), or only "add a file".
      {kAdministrators + "(A;OIIO;FW;;;BU)", {kUsers}},
      {kAdministrators + "(A;;0x2;;;IU)", {kInteractive}},
      // Taking the access list or the ownership is as good as writing.
      {kAdministrators + "(A;;WD;;;WD)", {kEveryone}},
      {kAdministrators + "(A;;WO;;;BU)(A;;GA;;;AU)", {kUsers, kAuthenticated}},
      // Rights for subfolders only do not reach the programs in this folder.
      {kAdministrators + "(A;CIIO;FA;;;BU)", {}},
      // Other accounts and denying entries are not what this rule is about.
      {kAdministrators + "(A;OICI;FA;;;S-1-5-21-1-2-3-1001)(D;OICI;FA;;;BU)", {}},
      // One SID once, whatever the number of entries.
      {kAdministrators + "(A;;FW;;;BU)(A;OICI;FA;;;BU)", {kUsers}},
      // No access list at all: everyone may do everything.
      {"O:BA", {kEveryone}},
      // An empty one: no one may do anything.
      {"D:P", {}},
  };
  for (const auto& [sddl, writers] : cases) EXPECT_EQ(writersOf(sddl), writers) << sddl;
}

TEST(FolderTrust, NullAccessListLetsEveryoneIn) {
  SECURITY_DESCRIPTOR descriptor{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
  EXPECT_EQ(platform::ordinaryWriterSids(&descriptor), Sids{kEveryone});
}

}  // namespace
