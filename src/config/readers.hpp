#pragma once
// Reading the configuration from a YAML file.

#include <string>

#include "base/error.hpp"
#include "config/config.hpp"

namespace config {

// The whole configuration from the file; keys the file leaves out stay empty,
// off or 0.
base::Result<GlobalConf> GetAllConf(const std::string& path);

// The whole configuration from a document's text; path names it in errors.
base::Result<GlobalConf> ParseAllConf(const std::string& text, const std::string& path);

// A Vault record standing at the top level of the file.
base::Result<Vault> GetVaultConf(const std::string& path);

}  // namespace config
