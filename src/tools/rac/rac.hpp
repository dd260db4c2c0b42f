#pragma once
// Infobase creation through the cluster administration client rac.exe
// ("infobase create"), talking to the administration server ras.exe.

#include <string>
#include <vector>

#include "base/error.hpp"
#include "config/config.hpp"

namespace rac {

// Section prefix of every log line of the package.
extern const std::string logPrefix;

// The keys of rac.exe's arguments that carry a password ("--cluster-pwd=",
// "--db-pwd="): masked wherever a command line is shown.
extern const std::vector<std::string> passwordKeys;

// Creates the infobase and its database. The error is the run's error line as it stands: "Ошибка
// создания базы: …" for a failed creation, the process search's own error
// when ras.exe cannot be looked up or trusted.
base::Status CreateDB(const config::Rac& settings);

// The arguments that name the administration server and the cluster. An
// empty server stands for the local host name (its error when the system
// cannot tell it).
base::Result<std::vector<std::string>> getGlobalArgs(const std::string& uid, const std::string& user,
                                                     const std::string& pass, const std::string& server,
                                                     const std::string& port);

// The whole argument list of "rac.exe infobase create", with the server and
// cluster arguments of getGlobalArgs.
std::vector<std::string> createArgs(const config::Rac& conf, const std::vector<std::string>& globalArgs);

// rac.exe in the folder of the running ras.exe; the error as the run's
// error line says it.
base::Result<std::string> findRAC();

// True when rac.exe reported a created infobase.
bool reportsInfobase(const std::string& output);

}  // namespace rac
