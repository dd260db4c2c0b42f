#include "platform/process_list.hpp"

namespace platform {

common::Result<std::optional<std::string>> runningProcessPath(const std::string&) {
  return std::optional<std::string>(std::string());
}

}  // namespace platform
