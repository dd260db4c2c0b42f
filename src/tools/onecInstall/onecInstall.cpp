#include "tools/onecInstall/onecInstall.hpp"

#include <vector>

#include "tools/logger/logger.hpp"
#include "tools/processes/processes.hpp"

namespace onecInstall {

namespace {

constexpr std::size_t kVersionLength = 11;

bool isVersionChar(char c) { return (c >= '0' && c <= '9') || c == '.'; }
bool isSeparator(char c) { return c == '\\' || c == '/'; }

base::Result<std::string> serverPath() {
  auto path = processes::ProcessPath("rmngr.exe");
  if (!path) return base::fail(path.error());
  if (!*path) return base::fail(base::Error::wrap(processes::ProcessNotRunning("rmngr.exe"), "Ошибка: %w"));
  return **path;
}

// A drive prefix such as "C:" at the start of a path, or nothing.
std::string drivePrefix(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  return {};
}

// Joins cleaned elements of a path; ".." climbs out of the element before it,
// and never above the root of an absolute path.
std::string cleanElements(const std::string& rest, bool rooted) {
  std::vector<std::string> kept;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    std::string element = rest.substr(start, end - start);
    if (element == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
      }
    } else if (!element.empty() && element != ".") {
      kept.push_back(element);
    }
    start = end + 1;
  }
  std::string out = rooted ? "\\" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) out += (i == 0 ? "" : "\\") + kept[i];
  return out;
}

}  // namespace

std::optional<std::string> FindPlatformVersion(const std::string& path) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    run = isVersionChar(path[i]) ? run + 1 : 0;
    if (run == kVersionLength) return path.substr(i + 1 - kVersionLength, kVersionLength);
  }
  return std::nullopt;
}

std::string WindowsDir(const std::string& path) {
  std::string drive = drivePrefix(path);
  std::string rest = path.substr(drive.size());
  std::size_t last = rest.find_last_of("\\/");
  if (last == std::string::npos) return drive + ".";
  bool rooted = isSeparator(rest[0]);
  std::string folder = cleanElements(rest.substr(0, last + 1), rooted);
  if (folder.empty()) folder = ".";
  return drive + folder;
}

base::Result<std::string> Get1CFolder(const std::string& logPrefix) {
  auto path = serverPath();
  if (!path) return path;
  std::string folder = WindowsDir(*path);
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

std::string PlatformBinFolder(const std::string& version) { return "C:\\Program Files\\1cv8\\" + version + "\\bin"; }

bool IsSupportedDbms(const std::string& dbms) {
  return dbms == "MSSQLServer" || dbms == "PostgreSQL" || dbms == "IBMDB2" || dbms == "OracleDatabase";
}

}  // namespace onecInstall
