#pragma once
// Every report of the program goes through LogOutput: an information line to
// LogFolder/output.log, an error line to LogFolder/error.log, both echoed bare
// on standard output. An error line ends the process with exit code 1
// (Fatal); only the entry module ends a run, every other part of the program
// returns its error. The password of any address in a line is hidden before
// the line goes anywhere (base::HideURLPasswords): the places that format an
// address hide it themselves, and this is the net for a text that quotes one
// unforeseen (a server's answer, a library's message).

#include <string>

namespace logger {

// Folder of the log files, relative to the working directory.
extern const std::string LogFolder;

// The first step of every run: makes LogFolder and empties both log files,
// so that they hold only this run's lines, then tells on standard output
// where they are. A folder or file that cannot be made is an error line
// under "[Инициализация логов]", which ends the run.
void initLogFiles();

// Reports text under the section prefix; with isError it is Fatal and never
// returns.
void LogOutput(const std::string& text, const std::string& prefix, bool isError = false);

// Reports text as an error line under the section prefix (error.log and the
// console) and ends the run with exit code 1.
[[noreturn]] void Fatal(const std::string& text, const std::string& prefix);

// An error line (error.log and the console) that does not end the run: for
// a report at the run's end (--report, --event-log) that could not be made,
// which must not hide or change the run's own outcome.
void ReportProblem(const std::string& text, const std::string& prefix);

// Appends the error line (prefix already holds the kind) and exits with code 1.
[[noreturn]] void LogError(const std::string& text, const std::string& prefix);

// The two ends of a run that leave the log files alone (base::Report): the
// text alone on standard output, or on standard error after the local date
// and time; both end the run with exit code 1. Like every line, the text
// has the password of any address in it hidden.
[[noreturn]] void FatalOnStandardOutput(const std::string& text);
[[noreturn]] void FatalOnStandardError(const std::string& text);

}  // namespace logger
