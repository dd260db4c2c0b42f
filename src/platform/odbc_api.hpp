#pragma once
// Inside the ODBC client only: the ODBC headers and the calls whose text
// width differs by system. POSIX driver managers pass UTF-8 through the
// narrow API unchanged; Windows would convert narrow text with the ANSI code
// page, so there the wide API carries UTF-16.

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <optional>
#include <string>

#include "base/error.hpp"

namespace platform::odbc::detail {

SQLRETURN driverConnect(SQLHDBC connection, const std::string& connectionString);

SQLRETURN execDirect(SQLHSTMT statement, const std::string& text);

// The value of a column of the current row as UTF-8 text, or nothing for a
// NULL; the error is the driver's diagnostic.
base::Result<std::optional<std::string>> readText(SQLHSTMT statement, SQLUSMALLINT column);

// Every diagnostic record of the handle, joined by "; ".
std::string diagnostics(SQLSMALLINT handleType, SQLHANDLE handle);

// Whether a diagnostic record of the handle has an SQLSTATE of class 08:
// the connection failed or is gone.
bool hasConnectionState(SQLSMALLINT handleType, SQLHANDLE handle);

// Keeps the result loop of a batch finite whatever the driver answers. A
// round makes progress when it brings a result set or a row count, a server
// message (SQL_SUCCESS_WITH_INFO with a diagnostic record: PRINT, DBCC and
// RAISERROR up to class 10 send one per statement, often the same text over
// and over) or a diagnostic other than the last one. Any other round is idle,
// such as a driver that lost its connection and repeats the same error for
// ever; kMaxIdleRounds idle rounds in a row end the loop. A long run of
// identical failures is cut short, which leaves the batch failed as it is
// anyway.
inline constexpr int kMaxIdleRounds = 1000;
struct ProgressWatch {
  std::string lastMessages;
  int idleRounds = 0;
};
// What one round of the result loop brought.
struct Round {
  bool result = false;         // a result set or a row count
  std::string messages;        // its diagnostic records, joined
  bool informational = false;  // SQL_SUCCESS_WITH_INFO: the records are messages, not failures
};
// Records one round; false when the loop must end.
bool keepsMoving(ProgressWatch& watch, const Round& round);

// Appends a diagnostic message unless the text already holds it: drivers
// repeat the same record for each layer that gave up.
void appendMessage(std::string& text, const std::string& message);

}  // namespace platform::odbc::detail
