#pragma once
// A folder of one run's own inside a folder that other users may write (the
// system's temporary folder, which for SYSTEM is C:\Windows\Temp on older
// Windows): files the run keeps there can be neither prepared in advance nor
// changed by other users, because the folder is new and only its owners may
// open it.

#include <string>

#include "base/error.hpp"

namespace platform {

// Creates the folder at path, failing when anything of that name already
// exists: a folder someone else prepared, with an access list of their
// choosing, is never taken over. On Windows its access list is protected
// (nothing inherited from the parent) and grants full control to SYSTEM,
// Administrators and the account of the process's token, to no one else;
// elsewhere its mode is 0700.
base::Status makePrivateFolder(const std::string& path);

// Creates, by makePrivateFolder, the folder "tavrel-" followed by 16
// hexadecimal digits from the system's cryptographic random generator inside
// parent, and answers its path. A name that is already taken is an error and
// not a reason to try another: nobody can predict the name, so a taken one
// was planted by someone who can watch the folder, and the run should stop
// and say so.
base::Result<std::string> createPrivateFolder(const std::string& parent);

}  // namespace platform
