#pragma once
// Windows-only header: the rule of ordinaryWriters on a security descriptor,
// so that it can be checked on descriptors built for the purpose.

#include <windows.h>

#include <string>
#include <vector>

namespace platform {

// The SIDs (as S-1-... text) among Users, Authenticated Users, Everyone and
// INTERACTIVE that an allowing entry of the descriptor's access list grants a
// right to change the folder or the files it holds: adding or deleting
// entries, writing or appending, deleting, changing the access list or the
// owner (generic write and all included). An entry counts when it applies to
// the folder itself or is inherited by its files; one inherited by
// subfolders only does not. Denying entries are not weighed against allowing
// ones. A descriptor without an access list, or with a null one, lets
// everyone in: Everyone. Each SID once, in the order of the list.
std::vector<std::string> ordinaryWriterSids(PSECURITY_DESCRIPTOR descriptor);

}  // namespace platform
