#pragma once
// The end of a run in the system's journal of events (--event-log), for
// monitoring that reads the journal rather than the logs: on Windows the
// Application event log under the source "tavrel", event 1 (Information)
// for a success and event 2 (Error) with the error line for a failure; on
// Linux syslog(3) with LOG_INFO and LOG_ERR. The source is registered on
// first use, where the account may and the program lies where only
// administrators can change it, so that Event Viewer finds the texts in the
// program's message table. Whatever fails here is an error line of its own:
// the run's exit code and its own error line stay as they are.

#include <cstddef>
#include <string>

#include "platform/eventLog.hpp"
#include "platform/folderTrust.hpp"

namespace eventLog {

extern const std::string logPrefix;

// Event numbers, as the message table of the Windows exe holds them
// (src/platform/windows/eventMessages.mc): each message is the text given.
constexpr unsigned kSucceeded = 1;
constexpr unsigned kFailed = 2;

// The longest text of an event, in bytes of UTF-8: Windows takes at most
// 31839 characters in one text of an event, and a character takes at least
// one byte.
constexpr std::size_t kMaxText = 31000;

// How a run ended.
struct RunEnd {
  std::string command;     // "nextcloud upload"
  int exitCode = 0;        // 0 or 1
  std::string errorLine;   // as the console shows it; empty on success
  std::string workFolder;  // the run's working folder, where its logs are
};

// The event of a run's end: a success (exit code 0) is event 1,
// Information, a failure event 2, Error, carrying the error line; a text
// longer than kMaxText is cut at a character's end and ends with "…".
platform::SystemEvent EventOf(const RunEnd& end);

// The error lines of a source that cannot be registered, and the
// information line of one registered now. program is this program's full
// path.
std::string OtherFileProblem(const std::string& registeredFile, const std::string& program);
std::string NoRightsProblem(const std::string& program);
std::string UntrustedProblem(const std::string& program, const platform::UntrustedPlace& place);
std::string RegisteredLine(const std::string& program);

// Registers the source where that is needed and possible, then writes the
// event of the run's end in the current folder. Each failure is an error
// line under logPrefix that does not end the run.
void Tell(const std::string& command, int exitCode, const std::string& errorLine);

}  // namespace eventLog
