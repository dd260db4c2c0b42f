#pragma once
// Infobase creation through the platform's starter 1cv8.exe (CREATEINFOBASE):
// the starter's exit status and the log it writes decide the outcome.

#include <chrono>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "config/config.hpp"

namespace onec {

// Section prefix of every log line of the package.
extern const std::string logPrefix;

// The starter's log file: onec.log in the system's temporary folder, the same
// path for every run of one user.
const std::string& logFile();

// Creates the infobase and its database; works on its own copy of the
// configuration.
base::Status CreateDB(config::GlobalConf conf);

// The elements of the connection string, each one argument of the starter,
// values verbatim. An empty Server stands for the local host name.
std::vector<std::string> getConnectionArgs(config::OneC conf);

// The starter's whole argument list: "CREATEINFOBASE", the connection string
// elements, then "/Out <log file>" as one argument.
std::vector<std::string> starterArgs(const config::OneC& conf, const std::string& logPath);

// The path of 1cv8.exe of the running platform version.
base::Result<std::string> getOneCStarter();

// Deletes the log file.
base::Status removeLogFile();

// Waits until the file exists and is not empty, looking every pollInterval,
// at most for timeout; then an error that names the path.
base::Status waitForLog(const std::string& path, std::chrono::milliseconds timeout,
                        std::chrono::milliseconds pollInterval);

}  // namespace onec
