#pragma once
// Windows-only header: the access list a private folder is created with, so
// that it can be checked where the system does not keep access lists as
// given (Wine rebuilds them from Unix mode bits).

#include <string>

namespace platform {

// SDDL of a protected access list granting full control to SYSTEM,
// Administrators and the account userSid (S-1-... text), inherited by
// everything made inside; SYSTEM is named once when it is the account.
std::wstring privateFolderSddl(const std::wstring& userSid);

}  // namespace platform
