#pragma once
// Starting a program and collecting what it prints. The caller's thread
// waits for the program's end; there is no time limit.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/commandLine.hpp"

namespace platform {

// A finished program: its standard output and standard error as one byte
// stream in arrival order, and its exit code (on POSIX a program ended by a
// signal reports 128 + the signal's number, as shells do).
struct FinishedProgram {
  std::string output;
  std::int64_t exitCode = 0;
};

// The program a name stands for. A name with a folder part comes back
// unchanged. A bare name is looked up in the folders of the PATH setting (on
// Windows also with each extension of PATHEXT); empty when nothing is found.
std::string findProgram(const std::string& name);

// Runs the program at path with args as separate arguments: standard input
// from the null device, standard output and standard error into one pipe,
// the environment inherited. Its current folder is its own folder (that of
// path made absolute), not ours: ours is the task's folder, where others may
// create files, and Windows looks for a program's DLLs in its current folder
// too. A relative path in args therefore no longer means a file of our
// folder. On Windows the arguments go through the command line of
// WindowsCommandLine (commandLine.hpp), with no shell in between. An error
// only when the program cannot be started.
base::Result<FinishedProgram> runProgram(const std::string& path, const std::vector<std::string>& args);

}  // namespace platform
