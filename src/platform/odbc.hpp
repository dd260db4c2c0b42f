#pragma once
// The SQL Server client: ODBC through the system's driver manager (unixODBC
// with the FreeTDS driver on POSIX, odbc32 with Microsoft's SQL Server
// drivers on Windows). A connection runs batches in autocommit mode, so the
// server commits each batch on its own.

#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace platform::odbc {

enum class DriverKind {
  FreeTds,    // TCP only: reaches the local server through the loopback address
  SqlServer,  // Microsoft's drivers: the local shared-memory protocol
};

struct Driver {
  std::string name;  // as the connection string's Driver key takes it
  DriverKind kind = DriverKind::SqlServer;
};

// The driver this system connects to SQL Server with: FreeTDS on POSIX; on
// Windows the newest installed of Microsoft's drivers.
Driver sqlServerDriver();

// Among installed driver names, the newest "ODBC Driver N for SQL Server",
// else the "SQL Server" driver that ships with Windows.
std::string newestSqlServerDriver(const std::vector<std::string>& installed);

struct Connection;
struct ConnectionCloser {
  void operator()(Connection* connection) const;
};
using ConnectionPtr = std::unique_ptr<Connection, ConnectionCloser>;

// Connects and logs in. The error is the driver's diagnostic text, which may
// quote parts of the connection string.
base::Result<ConnectionPtr> connect(const std::string& connectionString);

// Runs one batch and returns the texts of the rows of its first result set,
// one per row. Every result of the batch is read to its end so that the
// server completes the whole batch; rows of later result sets are dropped.
// Fails with the server's message when a statement fails, and with a read
// error when a row of the first result set has more than one column or a
// NULL. The first failure wins. A connection that is lost while the results
// are read (a diagnostic of class 08, the driver's dead-connection
// attribute) ends the batch at once with the driver's message, and a driver
// that keeps answering without anything new is left after a bounded number
// of rounds.
base::Result<std::vector<std::string>> runBatch(Connection& connection, const std::string& batch);

}  // namespace platform::odbc
