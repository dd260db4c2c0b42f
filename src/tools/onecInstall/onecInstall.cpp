#include "tools/onecInstall/onecInstall.hpp"

#include "tools/files/files.hpp"
#include "tools/logger/logger.hpp"
#include "tools/processes/processes.hpp"

namespace onecInstall {

namespace {

constexpr std::size_t kVersionLength = 11;

bool isVersionChar(char c) { return (c >= '0' && c <= '9') || c == '.'; }

base::Result<std::string> serverPath() {
  auto path = processes::ProcessPath("rmngr.exe");
  if (!path) return base::fail(path.error());
  if (!*path) return base::fail(base::Error::wrap(processes::ProcessNotRunning("rmngr.exe"), "Ошибка: %w"));
  return **path;
}

}  // namespace

std::optional<std::string> FindPlatformVersion(const std::string& path) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // In C:\Program Files\1cv8\8.3.22.1709\bin the digits of "1cv8" give runs of one, reset by the
    // next character; the run that starts at index 22 reaches eleven at index 32, and substr(22,
    // 11) is the version.
    run = isVersionChar(path[i]) ? run + 1 : 0;
    if (run == kVersionLength) return path.substr(i + 1 - kVersionLength, kVersionLength);
  }
  return std::nullopt;
}

base::Result<std::string> Get1CFolder(const std::string& logPrefix) {
  auto path = serverPath();
  if (!path) return path;
  std::string folder = files::WindowsDir(*path);
  logger::LogOutput("Папка 1С: " + folder, logPrefix);
  return folder;
}

base::Result<std::string> Get1CVersionWindows(const std::string& logPrefix) {
  auto path = serverPath();
  if (!path) return path;
  auto version = FindPlatformVersion(*path);
  if (!version) return base::fail("Не удалось определить версию 1С по пути \"%s\" процесса rmngr.exe", *path);
  logger::LogOutput("Версия 1С: " + *version, logPrefix);
  return *version;
}

// The process's path contributes only the version; drive and parent folder are fixed, so a caller
// has to check that the program is there.
std::string PlatformBinFolder(const std::string& version) { return "C:\\Program Files\\1cv8\\" + version + "\\bin"; }

bool IsSupportedDbms(const std::string& dbms) {
  return dbms == "MSSQLServer" || dbms == "PostgreSQL" || dbms == "IBMDB2" || dbms == "OracleDatabase";
}

}  // namespace onecInstall
