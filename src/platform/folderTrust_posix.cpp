#include "platform/folderTrust.hpp"

namespace platform {

base::Result<std::vector<std::string>> ordinaryWriters(const std::string&) { return std::vector<std::string>(); }

}  // namespace platform
