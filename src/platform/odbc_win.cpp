// odbc32 with Microsoft's SQL Server drivers. The wide API carries UTF-16,
// converted from and to the program's UTF-8 here.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/odbc.hpp"
#include "platform/odbc_api.hpp"
#include "platform/text_win.hpp"

namespace platform::odbc {

namespace {

// The ODBC prototypes take text that is not const, hence the modifiable string. The cast relies on
// wchar_t and SQLWCHAR both being 16 bits wide on Windows.
SQLWCHAR* wide(std::wstring& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

std::string utf8(const SQLWCHAR* text, std::size_t length) {
  return toUtf8(std::wstring_view(reinterpret_cast<const wchar_t*>(text), length));
}

// Asks the driver manager through a short-lived environment of its own, so no connection is
// needed. If that cannot be allocated the list is empty, and newestSqlServerDriver falls back to
// "SQL Server".
std::vector<std::string> installedDrivers() {
  std::vector<std::string> names;
  SQLHENV environment = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment))) return names;
  auto version = reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(SQL_OV_ODBC3));
  SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, version, 0);
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  // SQL_NO_DATA after the last driver ends the loop; the count bounds it if that answer never
  // comes.
  for (int i = 0; i < 1000; ++i) {
    SQLWCHAR name[512] = {};
    SQLWCHAR attributes[2048] = {};
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT attributesLength = 0;
    SQLRETURN rc = SQLDriversW(environment, direction, name, 512, &nameLength, attributes, 2048, &attributesLength);
    if (!SQL_SUCCEEDED(rc)) break;
    // nameLength is the full length even when the name was cut, so it is capped at the 511
    // characters that fit before the NUL.
    names.push_back(utf8(name, std::min<std::size_t>(static_cast<std::size_t>(nameLength), 511)));
    direction = SQL_FETCH_NEXT;
  }
  SQLFreeHandle(SQL_HANDLE_ENV, environment);
  return names;
}

}  // namespace

Driver sqlServerDriver() { return Driver{newestSqlServerDriver(installedDrivers()), DriverKind::SqlServer}; }

namespace detail {

SQLRETURN driverConnect(SQLHDBC connection, const std::string& connectionString) {
  std::wstring text = toWide(connectionString);
  SQLSMALLINT outLength = 0;
  return SQLDriverConnectW(connection, nullptr, wide(text), SQL_NTS, nullptr, 0, &outLength, SQL_DRIVER_NOPROMPT);
}

SQLRETURN execDirect(SQLHSTMT statement, const std::string& text) {
  std::wstring query = toWide(text);
  // The length counts UTF-16 units, not the UTF-8 bytes of text: a Cyrillic letter is two bytes
  // there but one unit here.
  return SQLExecDirectW(statement, wide(query), static_cast<SQLINTEGER>(query.size()));
}

base::Result<std::optional<std::string>> readText(SQLHSTMT statement, SQLUSMALLINT column) {
  std::wstring value;
  std::vector<SQLWCHAR> buffer(32 * 1024);
  const auto bufferBytes = static_cast<SQLLEN>(buffer.size() * sizeof(SQLWCHAR));
  // Long values come in parts: each truncated part fills the buffer but for
  // its terminating NUL character.
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(statement, column, SQL_C_WCHAR, buffer.data(), bufferBytes, &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) return base::fail(diagnostics(SQL_HANDLE_STMT, statement));
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    const auto* chars = reinterpret_cast<const wchar_t*>(buffer.data());
    // The indicator is the number of bytes that were left before this call. For 40000 characters
    // the first call reports 80000 against a buffer of 65536, so 32767 characters are appended
    // below; the second reports 14466 and adds the last 7233.
    if (indicator != SQL_NO_TOTAL && indicator < bufferBytes) {
      value.append(chars, static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR));
      break;
    }
    // The driver gave no usable length but cut nothing off, so the value ends at its NUL.
    if (rc == SQL_SUCCESS) {
      value.append(chars, wcsnlen(chars, buffer.size()));
      break;
    }
    value.append(chars, buffer.size() - 1);
  }
  // Converted once as a whole, because a surrogate pair may be split between two parts.
  return toUtf8(value);
}

std::string diagnostics(SQLSMALLINT handleType, SQLHANDLE handle) {
  std::string text;
  for (SQLSMALLINT record = 1; record <= 32; ++record) {
    SQLWCHAR state[6] = {};
    SQLINTEGER nativeError = 0;
    std::vector<SQLWCHAR> message(4096);
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(handleType, handle, record, state, &nativeError, message.data(),
                                  static_cast<SQLSMALLINT>(message.size()), &length);
    if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc)) break;
    appendMessage(text,
                  utf8(message.data(), std::min<std::size_t>(static_cast<std::size_t>(length), message.size() - 1)));
  }
  return text;
}

bool hasConnectionState(SQLSMALLINT handleType, SQLHANDLE handle) {
  for (SQLSMALLINT record = 1; record <= 32; ++record) {
    SQLWCHAR state[6] = {};
    SQLINTEGER nativeError = 0;
    SQLSMALLINT length = 0;
    // Only the SQLSTATE is wanted, so no message buffer is passed; a record whose text does not
    // fit still counts as succeeded.
    SQLRETURN rc = SQLGetDiagRecW(handleType, handle, record, state, &nativeError, nullptr, 0, &length);
    if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc)) return false;
    if (state[0] == L'0' && state[1] == L'8') return true;
  }
  return false;
}

}  // namespace detail

}  // namespace platform::odbc
