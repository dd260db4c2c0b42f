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

// The keys of the starter's arguments that carry a password ("SPwd=",
// "DBPwd="): masked wherever a command line is shown.
extern const std::vector<std::string> passwordKeys;

// The folder of one run's starter log: a new folder with a random name in the
// system's temporary folder, open only to SYSTEM, administrators and the
// running account. The temporary folder of SYSTEM may be C:\Windows\Temp,
// where every user can create files: a log of a fixed name there could be
// planted with "success" in it and made unwritable for the starter.
base::Result<std::string> createLogFolder();

// The starter's log file inside the run's log folder.
std::string logFileIn(const std::string& folder);

// Creates the infobase and its database. The error is the run's error line as it stands: "Ошибка
// создания базы: …" for a failed creation, the platform search's own error
// when the platform cannot be found.
base::Status CreateDB(const config::OneC& settings);

// The elements of the connection string, each one argument of the starter,
// values verbatim. An empty Server stands for the local host name (its
// error when the system cannot tell it).
base::Result<std::vector<std::string>> getConnectionArgs(config::OneC conf);

// The starter's whole argument list: "CREATEINFOBASE", the connection string
// elements, then "/Out <log file>" as one argument.
base::Result<std::vector<std::string>> starterArgs(const config::OneC& conf, const std::string& logPath);

// The path of 1cv8.exe of the platform version.
base::Result<std::string> getOneCStarter(const std::string& version);

// Deletes the log file.
base::Status removeLogFile(const std::string& path);

// Deletes the run's log folder with what it holds; a folder that cannot be
// deleted is reported and does not change the outcome.
void removeLogFolder(const std::string& folder);

// Waits until the file exists and is not empty, looking every pollInterval,
// at most for timeout; then an error that names the path.
base::Status waitForLog(const std::string& path, std::chrono::milliseconds timeout,
                        std::chrono::milliseconds pollInterval);

}  // namespace onec
