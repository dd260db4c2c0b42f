#pragma once
// The Windows command line of a program run. Windows hands a new process one
// line, not a list of arguments; the runner builds it here. The rules are
// plain text, so they are built and tested on every system.

#include <string>
#include <vector>

namespace platform {

// One Windows command line from a program path and its arguments, so that the
// usual parsing of a command line into arguments gives every argument back
// unchanged. An argument that is empty or holds a blank, a tab or a double
// quote goes in double quotes; a double quote inside is preceded by a
// backslash, and the backslashes before a double quote or before the closing
// quote are doubled. The program path, which is read by different rules
// (backslashes are not escapes there), is only enclosed in double quotes when
// it is empty or holds a blank or a tab.
std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args);

// One argument quoted by the rules of WindowsCommandLine.
std::string WindowsQuoteArgument(const std::string& arg);

}  // namespace platform
