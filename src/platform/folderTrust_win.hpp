#pragma once
// Windows-only header: the rule of untrustedPlace on one security descriptor,
// so that it can be checked on descriptors built for the purpose.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

// What a descriptor is weighed as.
enum class TrustRole {
  // The program file, or the folder it lies in: whoever may write, append,
  // add a file or a subfolder, delete it or what it holds, or change its
  // access list or owner could put there what gets run. For a folder the
  // entries its files inherit count too: they reach the program's libraries.
  Object,
  // A folder above that one: only what lets someone rename or replace the
  // folder below counts (deleting what the folder holds, deleting or
  // renaming the folder itself, changing its access list or owner). Adding
  // a new subfolder, which C:\ allows every signed-in user, does not.
  Parent,
};

// Who besides the system and its administrators holds a descriptor's object.
struct ForeignHolders {
  // SIDs (S-1-... text) that an allowing entry grants a right counted for
  // the role; each once, in the order of the list.
  std::vector<std::string> writerSids;
  // The owner's SID when it is not SYSTEM, Administrators, TrustedInstaller
  // or the running account (an owner may always rewrite the access list); an
  // empty text for a descriptor without an owner.
  std::optional<std::string> ownerSid;
  // No access list, or a null one: everyone may do everything.
  bool noAccessList = false;

  bool empty() const { return writerSids.empty() && !ownerSid && !noAccessList; }
};

// The descriptor weighed for the role. Allowing entries count unless they
// belong to SYSTEM (S-1-5-18), Administrators (S-1-5-32-544),
// TrustedInstaller or the account this program runs as (runningSid, S-1-...
// text; a file only it can change gives no one else anything), or to
// CREATOR OWNER (S-1-3-0) on an inherit-only entry, which reaches only what
// someone allowed to create there creates. The owner is weighed the same
// way. Generic write and generic all count for both roles. Denying entries
// are not weighed against allowing ones.
ForeignHolders foreignHolders(PSECURITY_DESCRIPTOR descriptor, TrustRole role, const std::string& runningSid);

}  // namespace platform
