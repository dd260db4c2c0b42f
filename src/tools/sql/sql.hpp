#pragma once
// Running a T-SQL script file or a query against the SQL Server of this
// machine.

#include <string>

#include "base/error.hpp"
#include "config/config.hpp"

namespace sql {

inline const std::string logPrefix = "[MSSQL]";

// Runs the query text batch by batch (see splitBatches), each committed by
// the server on its own, and returns the rows of the last batch sent as
// "[" + their texts joined by blanks + "]". The first failing batch ends the
// run; the ones before it stay applied. The password never shows in an error.
base::Result<std::string> ExecuteQuery(const std::string& query, const config::Sql& settings);

// Runs the script file ExecFile.FilePath (its bytes unchanged) through
// ExecuteQuery and prints the result text on standard output.
base::Result<std::string> ExecuteSQLFile(const config::Sql& settings);

}  // namespace sql
