#pragma once
// Whether the programs in a folder can be trusted with this program's rights:
// the 1C and web-server programs are run from the folder of a running
// process, and whoever can change that folder's contents could have put
// there what gets run, and handed the passwords.

#include <string>
#include <vector>

#include "base/error.hpp"

namespace platform {

// The groups of ordinary users that the folder's access list lets change what
// the folder holds (Users, Authenticated Users, Everyone, INTERACTIVE), each
// as its name on this system followed by its SID in brackets; empty when
// only administrators and system accounts can. An error when the access list
// cannot be read. Outside Windows the platform's programs never run, so the
// answer is empty at once.
base::Result<std::vector<std::string>> ordinaryWriters(const std::string& folder);

}  // namespace platform
