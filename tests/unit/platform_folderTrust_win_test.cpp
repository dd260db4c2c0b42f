// The rule behind the trust in a platform's program, on security descriptors
// built here from their SDDL text (Windows build only): the descriptors a
// stock Windows server shows for the 1C platform and for Apache, and the
// ways a folder or file slips out of the administrators' hands.

#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/folderTrust.hpp"
#include "platform/folderTrust_win.hpp"
#include "platform/text_win.hpp"

namespace {

using platform::TrustRole;
using Sids = std::vector<std::string>;

const std::string kTI = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
const std::string kUser = "S-1-5-21-1-2-3-1001";
const std::string kDomainUsers = "S-1-5-21-1-2-3-513";

// C:\ as Windows installs it: every signed-in user may add a subfolder to
// the root and modify what is created below it (inherit-only).
const std::string kDriveRoot = "O:" + kTI +
                               "D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)"
                               "(A;OICIIO;SDGXGWGR;;;AU)(A;;LC;;;AU)";

// C:\Program Files: administrators and SYSTEM modify it, users and app
// packages read and run, CREATOR OWNER only on what gets created below.
const std::string kProgramFiles =
    "O:" + kTI + "D:PAI(A;;FA;;;" + kTI + ")(A;CIIO;GA;;;" + kTI +
    ")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)"
    "(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)(A;;0x1200a9;;;AC)(A;OICIIO;GXGR;;;AC)"
    "(A;;0x1200a9;;;S-1-15-2-2)(A;OICIIO;GXGR;;;S-1-15-2-2)";

// C:\Program Files\1cv8\<version>\bin as the installer leaves it: all of it
// inherited from C:\Program Files.
const std::string kOnecBinAcl = "D:AI(A;ID;FA;;;" + kTI + ")(A;CIIOID;GA;;;" + kTI +
                                ")(A;ID;FA;;;SY)(A;OICIIOID;GA;;;SY)(A;ID;FA;;;BA)(A;OICIIOID;GA;;;BA)"
                                "(A;ID;0x1200a9;;;BU)(A;OICIIOID;GXGR;;;BU)(A;OICIIOID;GA;;;CO)"
                                "(A;ID;0x1200a9;;;AC)(A;OICIIOID;GXGR;;;AC)";
const std::string kOnecProgram = "O:BAD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)(A;ID;0x1200a9;;;AC)";

// C:\Apache24, made by an administrator in the root, after the guide's
// icacls steps: inheritance cut, the users' entries removed, read and run
// granted back. Its bin folder and httpd.exe inherit from it.
const std::string kApacheRoot = "O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";
const std::string kApacheBin = "O:BAD:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)";
const std::string kApacheHttpd = "O:BAD:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1200a9;;;BU)";
// The same folder as the drive's root hands it down: "modify" for
// Authenticated Users.
const std::string kApacheStock =
    "O:BAD:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)"
    "(A;ID;0x1301bf;;;AU)(A;OICIIOID;SDGXGWGR;;;AU)";

const std::string kAdmins = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

struct Expected {
  Expected(Sids writerSids = {}, std::optional<std::string> ownerSid = std::nullopt, bool noList = false)
      : writers(std::move(writerSids)), owner(std::move(ownerSid)), noAccessList(noList) {}
  Sids writers;
  std::optional<std::string> owner;
  bool noAccessList;
};

// A scheduled task runs as SYSTEM.
const std::string kSystem = "S-1-5-18";

platform::ForeignHolders holdersOf(const std::string& sddl, TrustRole role, const std::string& runningSid = kSystem) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(platform::toWide(sddl).c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    ADD_FAILURE() << "bad SDDL " << sddl << ": " << GetLastError();
    return {};
  }
  platform::ForeignHolders holders = platform::foreignHolders(descriptor, role, runningSid);
  LocalFree(descriptor);
  return holders;
}

TEST(FolderTrust, StockPlacesPassOthersAreNamed) {
  const struct {
    const char* name;
    std::string sddl;
    TrustRole role;
    Expected expected;
  } cases[] = {
      // The 1C platform where its installer puts it, whoever of the three owns it.
      {"1cv8 bin owned by TrustedInstaller", "O:" + kTI + kOnecBinAcl, TrustRole::Object, {}},
      {"1cv8 bin owned by Administrators", "O:BA" + kOnecBinAcl, TrustRole::Object, {}},
      {"1cv8 bin owned by SYSTEM", "O:SY" + kOnecBinAcl, TrustRole::Object, {}},
      {"rac.exe in it", kOnecProgram, TrustRole::Object, {}},
      {"C:\\Program Files above it", kProgramFiles, TrustRole::Parent, {}},
      // Adding a subfolder to the root renames or replaces nothing.
      {"C:\\ above everything", kDriveRoot, TrustRole::Parent, {}},
      {"C:\\Apache24 as the guide sets it", kApacheRoot, TrustRole::Parent, {}},
      {"its bin", kApacheBin, TrustRole::Object, {}},
      {"httpd.exe", kApacheHttpd, TrustRole::Object, {}},
      // As the root hands it down, Authenticated Users may modify it and
      // delete (so rename) it.
      {"stock C:\\Apache24\\bin", kApacheStock, TrustRole::Object, {{"S-1-5-11"}}},
      {"stock C:\\Apache24 above it", kApacheStock, TrustRole::Parent, {{"S-1-5-11"}}},
      // One named account, a domain group.
      {"folder of one account", "O:BA" + kAdmins + "(A;OICI;FA;;;" + kUser + ")", TrustRole::Object, {{kUser}}},
      {"folder of a domain group",
       "O:BA" + kAdmins + "(A;OICI;0x1301bf;;;" + kDomainUsers + ")",
       TrustRole::Object,
       {{kDomainUsers}}},
      // An owner may always rewrite the access list.
      {"owned by an account", "O:" + kUser + kAdmins, TrustRole::Object, {{}, kUser}},
      {"folder above owned by an account", "O:" + kUser + kAdmins, TrustRole::Parent, {{}, kUser}},
      {"owned by and writable by an account",
       "O:" + kUser + kAdmins + "(A;;FA;;;" + kUser + ")",
       TrustRole::Object,
       {{kUser}, kUser}},
      // No access list lets everyone in (a null one: the test below); an
      // empty one lets no one.
      {"no access list", "O:BA", TrustRole::Parent, {{}, std::nullopt, true}},
      {"empty access list", "O:BAD:P", TrustRole::Object, {}},
      // A folder above: deleting what it holds renames the folder below.
      {"delete child on the folder above",
       "O:BA" + kAdmins + "(A;;0x1200a9;;;BU)(A;;0x40;;;BU)",
       TrustRole::Parent,
       {{"S-1-5-32-545"}}},
      // Adding files and subfolders counts in the program's folder, not above it.
      {"add file and subfolder, as the folder", "O:BA" + kAdmins + "(A;;0x6;;;AU)", TrustRole::Object, {{"S-1-5-11"}}},
      {"add file and subfolder, above", "O:BA" + kAdmins + "(A;;0x6;;;AU)", TrustRole::Parent, {}},
      // The program file writable by users.
      {"program writable by users", kOnecProgram + "(A;;FW;;;BU)", TrustRole::Object, {{"S-1-5-32-545"}}},
      // Taking the access list or the ownership is as good as writing.
      {"write DAC, write owner",
       "O:BA" + kAdmins + "(A;;WD;;;WD)(A;;WO;;;IU)",
       TrustRole::Parent,
       {{"S-1-1-0", "S-1-5-4"}}},
      // What the folder's files inherit counts; what only subfolders inherit
      // does not, nor an inherit-only entry on a folder above.
      {"written through its files", "O:BA" + kAdmins + "(A;OIIO;FW;;;BU)", TrustRole::Object, {{"S-1-5-32-545"}}},
      {"subfolders only", "O:BA" + kAdmins + "(A;CIIO;FA;;;BU)", TrustRole::Object, {}},
      {"inherit-only above", "O:BA" + kAdmins + "(A;OICIIO;FA;;;BU)", TrustRole::Parent, {}},
      // CREATOR OWNER is exempt only where it is inherit-only.
      {"CREATOR OWNER on the folder itself", "O:BA" + kAdmins + "(A;;FA;;;CO)", TrustRole::Object, {{"S-1-3-0"}}},
      // A denying entry does not cancel an allowing one; one SID once.
      {"deny not weighed",
       "O:BA" + kAdmins + "(D;OICI;FA;;;BU)(A;;FW;;;BU)(A;OICI;FA;;;BU)",
       TrustRole::Object,
       {{"S-1-5-32-545"}}},
  };
  for (const auto& c : cases) {
    platform::ForeignHolders holders = holdersOf(c.sddl, c.role);
    EXPECT_EQ(holders.writerSids, c.expected.writers) << c.name;
    EXPECT_EQ(holders.ownerSid, c.expected.owner) << c.name;
    EXPECT_EQ(holders.noAccessList, c.expected.noAccessList) << c.name;
  }
}

// What only the account the program runs as holds gives no one else a way
// in: an administrator's own account, or the task's service account.
TEST(FolderTrust, RunningAccountHoldsItsOwn) {
  const std::string ownedAndWritable = "O:" + kUser + kAdmins + "(A;OICI;FA;;;" + kUser + ")";
  for (TrustRole role : {TrustRole::Object, TrustRole::Parent}) {
    EXPECT_TRUE(holdersOf(ownedAndWritable, role, kUser).empty());
    platform::ForeignHolders other = holdersOf(ownedAndWritable + "(A;OICI;FA;;;BU)", role, kUser);
    EXPECT_EQ(other.writerSids, Sids{"S-1-5-32-545"});
    EXPECT_EQ(other.ownerSid, std::nullopt);
  }
}

TEST(FolderTrust, NullAccessListLetsEveryoneIn) {
  SECURITY_DESCRIPTOR descriptor{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
  EXPECT_TRUE(platform::foreignHolders(&descriptor, TrustRole::Object, kSystem).noAccessList);
  EXPECT_TRUE(platform::foreignHolders(&descriptor, TrustRole::Parent, kSystem).noAccessList);
}

TEST(FolderTrust, UnreadablePlaceIsAnErrorNamingIt) {
  std::string missing = "C:\\tavrel-no-such-folder\\bin\\ras.exe";
  auto place = platform::untrustedPlace(missing);
  ASSERT_FALSE(place.has_value());
  EXPECT_NE(place.error().text().find(missing), std::string::npos) << place.error().text();
}

}  // namespace
