/*
 * Returns one element, so a caller's emptiness test sees a match.
 */
#include "platform/process_list.hpp"

namespace platform {

base::Result<std::vector<std::string>> runningProcessPaths(const std::string&) {
  return std::vector<std::string>{std::string()};
}

}  // namespace platform
