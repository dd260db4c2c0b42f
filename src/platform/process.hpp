#pragma once
// Starting a program and collecting what it prints. The caller's thread
// waits for the program's end, up to a time limit.

#include <chrono>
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
  // The program ran over its time limit and was ended; the exit code then
  // means nothing, the output holds what came before.
  bool timedOut = false;
  // When timed out: whether what the program had started was ended with it.
  // False only on Windows 7, where a program cannot get a job object of its
  // own while this one already runs in one (as under some schedulers).
  bool startedProgramsEnded = true;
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
// WindowsCommandLine (commandLine.hpp), with no shell in between.
//
// The program runs with everything it starts in a group of its own (a job
// object on Windows, a process group elsewhere). When it has not ended
// within limit, or its output has not ended by then (a program it started
// may hold the output open), the whole group is killed and the result says
// timedOut. A program that ends in time leaves what it started running, as
// it would without the group; on Windows the group still goes when this
// program itself is ended before the program has. An error only when the
// program cannot be started.
base::Result<FinishedProgram> runProgram(const std::string& path, const std::vector<std::string>& args,
                                         std::chrono::seconds limit);

}  // namespace platform
