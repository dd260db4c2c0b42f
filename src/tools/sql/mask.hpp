#pragma once
// Passwords never reach a log: error texts that may quote the connection
// string pass through here first.

#include <string>

#include "base/error.hpp"

namespace sql {

inline constexpr std::string_view passwordMask = "********";

// The text with the password replaced by the mask where the text quotes a
// connection string (the value of PWD= or Password=, braced or not, whatever
// it holds) and where the password stands as a whole token (no letter, digit
// or underscore continues it on either side). Elsewhere the text stays as
// the driver wrote it: a short password that is part of a word of the
// message neither garbles it nor shows where it is. An empty password leaves
// the text unchanged.
std::string maskPassword(std::string text, const std::string& password);

// The error as one text with the password masked.
base::Error maskPassword(const base::Error& error, const std::string& password);

}  // namespace sql
