#include "platform/folderTrust.hpp"

namespace platform {

common::Result<std::vector<std::string>> ordinaryWriters(const std::string&) { return std::vector<std::string>(); }

}  // namespace platform
