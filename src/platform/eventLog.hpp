#pragma once
// The system's journal of events, for the end of a run (--event-log): on
// Windows the Application event log under the source "tavrel", which is
// registered in the system's list of event sources with this program as the
// file of its message texts; elsewhere syslog(3) under the name "tavrel",
// which takes events of any name as they come.

#include <string>

#include "base/error.hpp"

namespace platform {

enum class EventKind {
  Information,  // Windows: Information; syslog: LOG_INFO
  Error,        // Windows: Error; syslog: LOG_ERR
};

// One event: its number (the event ID on Windows; syslog has none), its
// kind and its text, UTF-8.
struct SystemEvent {
  unsigned id = 0;
  EventKind kind = EventKind::Information;
  std::string text;
};

// The registration of the source "tavrel" as the system holds it.
struct EventSource {
  enum class State {
    NotNeeded,    // the system takes events of any source as they are (syslog)
    Missing,      // not registered
    ThisProgram,  // registered with this program's file as its message file
    OtherFile,    // registered with another message file, or with none
  };
  State state = State::NotNeeded;
  // OtherFile: the message file the registration names, as it is written
  // there (empty when it names none).
  std::string messageFile;
};

// Where Windows keeps the registration of the source: the registry key
// under HKEY_LOCAL_MACHINE (the same text on every system, for the texts
// that tell an administrator how to fix it).
extern const std::string kEventSourceKey;

// The registration of the source. Its message file counts as this program
// only when it is written as this program's full path (letter case aside):
// variables in it are not expanded, since this process's environment, which
// its user may set, is no measure of what the event log service reads.
base::Result<EventSource> lookUpEventSource();

enum class Registration {
  Done,      // registered now, with this program as its message file
  NoRights,  // this account may not register sources (not an administrator)
  Existing,  // someone registered it meanwhile: left as it is
};

// Registers the source with messageFile (this program's full path) as its
// message file (EventMessageFile, REG_EXPAND_SZ) and the three kinds of
// events (TypesSupported, 7). A registration found already is never changed.
base::Result<Registration> registerEventSource(const std::string& messageFile);

// Writes the event to the system's journal. Where a failed write cannot be
// told (syslog(3) reports nothing), a journal that is not there to receive
// it is the error.
base::Status writeSystemEvent(const SystemEvent& event);

// The full path of the running program.
std::string programPath();

}  // namespace platform
