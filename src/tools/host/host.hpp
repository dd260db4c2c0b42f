#pragma once
// Facts about the machine the program runs on, as the commands need them:
// its name, the account's rights and the folder for temporary files.

#include <string>

namespace host {

// The host name in upper case, non-ASCII letters included. When the system cannot tell it, prints the
// reason on standard output and ends the process with exit code 1.
std::string GetHostname();

// True when the program runs with administrator rights; always false
// outside Windows.
// The first letter of СheckRoot is the Cyrillic С (U+0421), not the Latin C:
// callers spell it the same way.
bool СheckRoot();

// The system's folder for temporary files.
std::string GetTempDir();

}  // namespace host
