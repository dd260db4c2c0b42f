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

#include "tools/common/error.hpp"

namespace platform::odbc::detail {

SQLRETURN driverConnect(SQLHDBC connection, const std::string& connectionString);

SQLRETURN execDirect(SQLHSTMT statement, const std::string& text);

// The value of a column of the current row as UTF-8 text, or nothing for a
// NULL; the error is the driver's diagnostic.
common::Result<std::optional<std::string>> readText(SQLHSTMT statement, SQLUSMALLINT column);

// Every diagnostic record of the handle, joined by "; ".
std::string diagnostics(SQLSMALLINT handleType, SQLHANDLE handle);

// Appends a diagnostic message unless the text already holds it: drivers
// repeat the same record for each layer that gave up.
void appendMessage(std::string& text, const std::string& message);

}  // namespace platform::odbc::detail
