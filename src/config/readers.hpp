#pragma once
// Reading the configuration from a YAML file.

#include <string>

#include "config/config.hpp"
#include "tools/common/error.hpp"

namespace config {

// The whole configuration from the file; keys the file leaves out stay empty,
// off or 0.
common::Result<GlobalConf> GetAllConf(const std::string& path);

// The whole configuration from a document's text; path names it in errors.
common::Result<GlobalConf> ParseAllConf(const std::string& text, const std::string& path);

// A Vault record standing at the top level of the file.
common::Result<Vault> GetVaultConf(const std::string& path);

}  // namespace config
