// unixODBC with the FreeTDS driver: the narrow API carries UTF-8 as long as
// the connection string asks the driver for that client character set.

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/odbc.hpp"
#include "platform/odbc_api.hpp"

namespace platform::odbc {

Driver sqlServerDriver() {
  // The driver manager finds the library by its bare name in its own folder.
  return Driver{"libtdsodbc.so", DriverKind::FreeTds};
}

namespace detail {

namespace {

SQLCHAR* bytes(const std::string& text) {
  // The driver manager's prototypes are not const-correct; it does not write here.
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
}

}  // namespace

SQLRETURN driverConnect(SQLHDBC connection, const std::string& connectionString) {
  SQLSMALLINT outLength = 0;
  return SQLDriverConnect(connection, nullptr, bytes(connectionString), SQL_NTS, nullptr, 0, &outLength,
                          SQL_DRIVER_NOPROMPT);
}

SQLRETURN execDirect(SQLHSTMT statement, const std::string& text) {
  return SQLExecDirect(statement, bytes(text), static_cast<SQLINTEGER>(text.size()));
}

base::Result<std::optional<std::string>> readText(SQLHSTMT statement, SQLUSMALLINT column) {
  std::string value;
  std::vector<char> buffer(64 * 1024);
  // Long values come in parts: each truncated part fills the buffer but for
  // its terminating NUL.
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN rc =
        SQLGetData(statement, column, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()), &indicator);
    if (rc == SQL_NO_DATA) return value;
    if (!SQL_SUCCEEDED(rc)) return base::fail(diagnostics(SQL_HANDLE_STMT, statement));
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    if (indicator != SQL_NO_TOTAL && indicator < static_cast<SQLLEN>(buffer.size())) {
      value.append(buffer.data(), static_cast<std::size_t>(indicator));
      return value;
    }
    if (rc == SQL_SUCCESS) {
      value.append(buffer.data(), strnlen(buffer.data(), buffer.size()));
      return value;
    }
    value.append(buffer.data(), buffer.size() - 1);
  }
}

std::string diagnostics(SQLSMALLINT handleType, SQLHANDLE handle) {
  std::string text;
  for (SQLSMALLINT record = 1; record <= 32; ++record) {
    SQLCHAR state[6] = {};
    SQLINTEGER nativeError = 0;
    std::vector<SQLCHAR> message(4096);
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRec(handleType, handle, record, state, &nativeError, message.data(),
                                 static_cast<SQLSMALLINT>(message.size()), &length);
    if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc)) break;
    std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(length), message.size() - 1);
    appendMessage(text, std::string(reinterpret_cast<const char*>(message.data()), size));
  }
  return text;
}

bool hasConnectionState(SQLSMALLINT handleType, SQLHANDLE handle) {
  for (SQLSMALLINT record = 1; record <= 32; ++record) {
    SQLCHAR state[6] = {};
    SQLINTEGER nativeError = 0;
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRec(handleType, handle, record, state, &nativeError, nullptr, 0, &length);
    if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc)) return false;
    if (state[0] == '0' && state[1] == '8') return true;
  }
  return false;
}

}  // namespace detail

}  // namespace platform::odbc
