#include "platform/odbc.hpp"

#include <cstdint>
#include <regex>

#include "platform/odbc_api.hpp"

namespace platform::odbc {

using base::Result;

struct Connection {
  SQLHENV environment = SQL_NULL_HENV;
  SQLHDBC handle = SQL_NULL_HDBC;
  bool connected = false;
};

// Undoes connect in reverse order: ODBC does not free a connection handle that is still connected,
// nor an environment that still has connection handles. Each step checks its own marker, so a
// Connection left half built by a failed connect can be released too.
void ConnectionCloser::operator()(Connection* connection) const {
  if (connection->connected) SQLDisconnect(connection->handle);
  if (connection->handle != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, connection->handle);
  if (connection->environment != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, connection->environment);
  delete connection;
}

namespace {

// A statement handle freed with its scope; freeing it also discards what is
// left of its results.
struct Statement {
  SQLHSTMT handle = SQL_NULL_HSTMT;
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() {
    if (handle != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, handle);
  }
};

base::Error diagnosticError(SQLSMALLINT handleType, SQLHANDLE handle, const char* call) {
  std::string text = detail::diagnostics(handleType, handle);
  if (text.empty()) text = base::format("%s failed without a diagnostic record", call);
  return base::Error(text);
}

// Reads the rows of the current result set: each must be one column that is
// not NULL.
Result<std::vector<std::string>> readOneColumnRows(SQLHSTMT statement, SQLSMALLINT columns) {
  std::vector<std::string> texts;
  for (;;) {
    SQLRETURN rc = SQLFetch(statement);
    if (rc == SQL_NO_DATA) return texts;
    if (!SQL_SUCCEEDED(rc)) return base::fail(diagnosticError(SQL_HANDLE_STMT, statement, "SQLFetch"));
    // Checked only once a row arrives, so an empty set of several columns gives an empty list and
    // no error.
    if (columns != 1) {
      return base::fail("cannot read the row as one text: it has %d columns", static_cast<int>(columns));
    }
    auto value = detail::readText(statement, 1);
    if (!value) return std::unexpected(value.error());
    if (!value->has_value()) return base::fail("cannot read the row as text: its column holds NULL");
    texts.push_back(std::move(**value));
  }
}

// The driver says the connection is gone: a diagnostic of class 08
// (communication link failure and its kin), or the connection's own
// dead-connection attribute, which some drivers set with no such record.
bool connectionLost(Connection& connection, const Statement& statement) {
  if (detail::hasConnectionState(SQL_HANDLE_STMT, statement.handle)) return true;
  SQLUINTEGER dead = SQL_CD_FALSE;
  SQLRETURN rc = SQLGetConnectAttr(connection.handle, SQL_ATTR_CONNECTION_DEAD, &dead, SQL_IS_UINTEGER, nullptr);
  return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

// The batch ends here: nothing more can be read on this connection. An
// earlier failure of the batch stays first.
base::Error lostConnectionError(const std::optional<base::Error>& failure, const std::string& messages) {
  std::string text = failure ? failure->text() : "";
  detail::appendMessage(text, messages.empty() ? "ODBC: the connection to the server is lost" : messages);
  return base::Error(text);
}

// ODBC reports -1 when it has no count. Zero affected rows is still a count, and so a result of
// the batch.
bool hasRowCount(SQLHSTMT statement) {
  SQLLEN count = -1;
  return SQL_SUCCEEDED(SQLRowCount(statement, &count)) && count >= 0;
}

}  // namespace

// Compares with the last diagnostic that was not empty; an empty one leaves it in place. For
// rounds that bring error A, nothing, then A again, idleRounds goes 0, 1, 2. The round that raises
// it to kMaxIdleRounds returns false.
bool detail::keepsMoving(ProgressWatch& watch, const Round& round) {
  bool message = round.informational && !round.messages.empty();
  bool newDiagnostic = !round.messages.empty() && round.messages != watch.lastMessages;
  if (!round.messages.empty()) watch.lastMessages = round.messages;
  watch.idleRounds = round.result || message || newDiagnostic ? 0 : watch.idleRounds + 1;
  return watch.idleRounds < kMaxIdleRounds;
}

void detail::appendMessage(std::string& text, const std::string& message) {
  // Both sides are wrapped in separators so that only whole messages match: when text is "login
  // failed; timeout", "timeout" is skipped but "time" is appended.
  if (message.empty() || ("; " + text + "; ").find("; " + message + "; ") != std::string::npos) return;
  if (!text.empty()) text += "; ";
  text += message;
}

std::string newestSqlServerDriver(const std::vector<std::string>& installed) {
  static const std::regex numbered(R"(ODBC Driver (\d{1,4}) for SQL Server)");
  std::string newest = "SQL Server";
  int newestVersion = 0;
  for (const std::string& name : installed) {
    std::smatch match;
    // The whole name must match, and versions compare as numbers, so 18 beats 9. At most four
    // digits are accepted, which std::stoi can hold.
    if (!std::regex_match(name, match, numbered)) continue;
    int version = std::stoi(match[1].str());
    if (version > newestVersion) {
      newestVersion = version;
      newest = name;
    }
  }
  return newest;
}

Result<ConnectionPtr> connect(const std::string& connectionString) {
  ConnectionPtr connection(new Connection);
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &connection->environment))) {
    // Put back to null so that ConnectionCloser does not free a handle that was never allocated.
    connection->environment = SQL_NULL_HENV;
    return base::fail("ODBC: cannot allocate an environment handle");
  }
  // ODBC takes the version number itself in the pointer argument, and wants it set before a
  // connection handle is allocated.
  auto version = reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(SQL_OV_ODBC3));
  if (!SQL_SUCCEEDED(SQLSetEnvAttr(connection->environment, SQL_ATTR_ODBC_VERSION, version, 0))) {
    return base::fail(diagnosticError(SQL_HANDLE_ENV, connection->environment, "SQLSetEnvAttr"));
  }
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, connection->environment, &connection->handle))) {
    connection->handle = SQL_NULL_HDBC;
    // The records of a failed allocation belong to the parent handle, here the environment.
    return base::fail(diagnosticError(SQL_HANDLE_ENV, connection->environment, "SQLAllocHandle"));
  }
  if (!SQL_SUCCEEDED(detail::driverConnect(connection->handle, connectionString))) {
    return base::fail(diagnosticError(SQL_HANDLE_DBC, connection->handle, "SQLDriverConnect"));
  }
  // Only from here on does ConnectionCloser disconnect before it frees the handle.
  connection->connected = true;
  return connection;
}

Result<std::vector<std::string>> runBatch(Connection& connection, const std::string& batch) {
  Statement statement;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection.handle, &statement.handle))) {
    statement.handle = SQL_NULL_HSTMT;
    return base::fail(diagnosticError(SQL_HANDLE_DBC, connection.handle, "SQLAllocHandle"));
  }
  std::optional<base::Error> failure;
  std::vector<std::string> texts;
  bool firstSetSeen = false;
  detail::ProgressWatch watch;
  // One round per result of the batch (row set, row count, message or error);
  // SQL_NO_DATA from SQLExecDirect only means that no row was affected.
  SQLRETURN rc = detail::execDirect(statement.handle, batch);
  for (;;) {
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && rc != SQL_ERROR && rc != SQL_NO_DATA) {
      if (!failure)
        failure = base::Error::make("ODBC: unexpected answer %d while reading the results", static_cast<int>(rc));
      break;
    }
    // Read before anything else is asked of the statement, which clears them.
    std::string messages = rc == SQL_SUCCESS ? "" : detail::diagnostics(SQL_HANDLE_STMT, statement.handle);
    if (rc != SQL_SUCCESS && connectionLost(connection, statement)) {
      return base::fail(lostConnectionError(failure, messages));
    }
    bool produced = false;
    if (rc == SQL_ERROR) {
      if (!failure)
        failure = messages.empty() ? diagnosticError(SQL_HANDLE_STMT, statement.handle, "SQLExecDirect")
                                   : base::Error(messages);
    } else if (rc != SQL_NO_DATA) {
      SQLSMALLINT columns = 0;
      if (!SQL_SUCCEEDED(SQLNumResultCols(statement.handle, &columns))) columns = 0;
      produced = columns > 0 || hasRowCount(statement.handle);
      if (columns > 0 && !firstSetSeen) {
        firstSetSeen = true;
        auto rows = readOneColumnRows(statement.handle, columns);
        if (rows) texts = std::move(*rows);
        else if (!failure) failure = rows.error();
      }
    }
    if (!detail::keepsMoving(watch, {produced, messages, rc == SQL_SUCCESS_WITH_INFO})) {
      if (!failure)
        failure = base::Error::make("ODBC: %d ответов подряд не принесли ничего нового%s", detail::kMaxIdleRounds,
                                    messages.empty() ? "" : ": " + messages);
      break;
    }
    rc = SQLMoreResults(statement.handle);
    if (rc == SQL_NO_DATA) break;
  }
  if (failure) return std::unexpected(*failure);
  return texts;
}

}  // namespace platform::odbc
