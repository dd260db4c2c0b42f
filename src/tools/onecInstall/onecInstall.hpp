#pragma once
// The installed 1C:Enterprise platform, found from its running server
// process rmngr.exe: the platform's folder and version, and the fixed places
// of its programs.

#include <optional>
#include <string>

#include "base/error.hpp"

namespace onecInstall {

// The folder of the running rmngr.exe, written as the information line
// "Папка 1С: <folder>" under logPrefix. When the process is not running: the
// error "Ошибка: <reason>"; a look-up that fails or a process that cannot be
// trusted gives ProcessPath's error.
base::Result<std::string> Get1CFolder(const std::string& logPrefix);

// The platform version read from the path of the running rmngr.exe, written
// as the information line "Версия 1С: <version>". The errors of
// Get1CFolder, and one for a path that holds no version.
base::Result<std::string> Get1CVersionWindows(const std::string& logPrefix);

// The version in a path: the first eleven characters in a row that are all
// digits or dots (8.3.22.1709); nothing when there is no such run.
std::optional<std::string> FindPlatformVersion(const std::string& path);

// The folder of a platform version's programs: C:\Program Files\1cv8\<version>\bin.
std::string PlatformBinFolder(const std::string& version);

// True for the DBMS types the platform can create an infobase on:
// "MSSQLServer", "PostgreSQL", "IBMDB2", "OracleDatabase", letter case exact.
bool IsSupportedDbms(const std::string& dbms);

}  // namespace onecInstall
