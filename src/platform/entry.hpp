#pragma once
// The program's own entry point. The platform's main() turns the command line
// into UTF-8 texts and calls it; it returns the exit code.

#include <string>
#include <vector>

int appMain(const std::vector<std::string>& args);
