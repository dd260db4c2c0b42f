#pragma once
// Only the SQL Server of this machine is reached: the server name is checked
// before any connection attempt.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace sql {

// Whether the text is a loopback address: IPv4 127.0.0.0/8, or IPv6 ::1 or
// an IPv4-mapped loopback address in any spelling, bare or in brackets.
bool isLoopbackAddress(std::string_view text);

// Whether the server name denotes this machine: empty, "localhost", "." or
// "(local)" in any letter case, a loopback address, or the machine's host
// name (letter case ignored).
bool isLocalServer(const std::string& name, const std::string& hostName);

// Fails when the name cannot be an address host (blanks, control characters,
// a backslash and the like), then when it does not denote this machine.
base::Status checkServerName(const std::string& name, const std::string& hostName);

}  // namespace sql
