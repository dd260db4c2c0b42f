#pragma once
// Every report of the program goes through LogOutput: an information line to
// LogFolder/output.log, an error line to LogFolder/error.log, both echoed bare
// on standard output. An error line ends the process with exit code 1
// (Fatal). The password of any address in a line is hidden before the line
// goes anywhere (base::HideURLPasswords): the places that format an address
// hide it themselves, and this is the net for a text that quotes one
// unforeseen (a server's answer, a library's message).

#include <cstdio>
#include <string>

namespace logger {

// Folder of the log files, relative to the working directory.
extern const std::string LogFolder;

// Reports text under the section prefix; with isError it is Fatal and never
// returns.
void LogOutput(const std::string& text, const std::string& prefix, bool isError = false);

// Reports text as an error line under the section prefix (error.log and the
// console) and ends the run with exit code 1. Every error that ends a run
// goes through here.
[[noreturn]] void Fatal(const std::string& text, const std::string& prefix);

// Appends the error line (prefix already holds the kind) and exits with code 1.
[[noreturn]] void LogError(const std::string& text, const std::string& prefix);

// Opens a log file for appending; on failure writes one line to standard
// error and exits with code 1.
std::FILE* openLogFile(const std::string& path);

// The header of a file line: prefix, kind and the local date and time.
std::string lineHeader(const std::string& prefixWithKind);

// Flushes the standard streams and ends the process with the given code.
[[noreturn]] void exitProcess(int code);

}  // namespace logger
