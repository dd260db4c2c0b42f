/*
 * Reports success with no place found, without looking at the path.
 */
#include "platform/folderTrust.hpp"

namespace platform {

base::Result<std::optional<UntrustedPlace>> untrustedPlace(const std::string&) {
  return std::optional<UntrustedPlace>();
}

}  // namespace platform
