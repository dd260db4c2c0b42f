#pragma once
// Facts about the machine and the account the program runs under.

#include <string>

#include "base/error.hpp"

namespace platform {

// The computer's host name as the system reports it (on Windows the DNS host
// name of the physical computer, without the domain).
base::Result<std::string> hostName();

// The host name in upper case, non-ASCII letters included, as the commands
// put it into remote paths and arguments. A name the system cannot tell is
// an error whose report leaves the logs alone (base::Report::StandardOutput):
// its reason alone on standard output.
base::Result<std::string> GetHostname();

// True when the process runs with administrator rights (on Windows: an
// elevated member of the Administrators group); false elsewhere.
bool CheckRoot();

// The system's folder for temporary files, without a trailing separator
// unless it is a drive's root. On Windows a process running as SYSTEM gets
// the system's own folder where the system has one.
std::string GetTempDir();

}  // namespace platform
