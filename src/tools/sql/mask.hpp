#pragma once
// Passwords never reach a log: error texts that may quote the connection
// string pass through here first.

#include <string>

#include "tools/common/error.hpp"

namespace sql {

inline constexpr std::string_view passwordMask = "********";

// The text with every occurrence of the password, as it is and as the
// connection string writes it, replaced by the mask. An empty password
// leaves the text unchanged.
std::string maskPassword(std::string text, const std::string& password);

// The error as one text with the password masked.
common::Error maskPassword(const common::Error& error, const std::string& password);

}  // namespace sql
