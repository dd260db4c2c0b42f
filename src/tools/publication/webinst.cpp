#include "base/text.hpp"
#include "tools/files/files.hpp"
#include "tools/logger/logger.hpp"
#include "tools/processes/processes.hpp"
#include "tools/publication/publication.hpp"

namespace publication {

namespace {

std::string removeAll(const std::string& text, std::string_view what) { return base::ReplaceAll(text, what, ""); }

}  // namespace

const std::string logPrefix = "[Публикация]";
const std::string supportedWebServers = "apache2, apache22, apache24, iis";

// Matches by substring, so Apache/2.4.57 (Win64) gives apache24. A bare "Apache" without a version
// matches nothing and comes back unchanged, which makes isSupportedWebServer reject it while the
// caller can still quote it in the error.
std::string webServerName(const std::string& serverHeader) {
  if (serverHeader.find("Apache/2.4") != std::string::npos) return "apache24";
  if (serverHeader.find("Apache/2.2") != std::string::npos) return "apache22";
  if (serverHeader.find("Apache/2.0") != std::string::npos) return "apache2";
  if (serverHeader.find("Microsoft-IIS") != std::string::npos) return "iis";
  return serverHeader;
}

bool isSupportedWebServer(const std::string& name) {
  return name == "apache2" || name == "apache22" || name == "apache24" || name == "iis";
}

std::string connectionHost(const std::string& hostURL) {
  if (hostURL.empty()) return "localhost";
  std::string host = removeAll(removeAll(removeAll(hostURL, "http:"), "https:"), "/");
  // A user name and password of the web server's address mean nothing to
  // the 1C server, and the password must not reach a command line.
  if (std::size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  return host;
}

std::string connectionString(const std::string& host, const std::string& clusterPort, const std::string& db) {
  return base::format("Srvr=\"%s:%s\";Ref=\"%s\";", host, clusterPort, db);
}

std::vector<std::string> getArgs(bool del, const std::string& webServer, const std::string& wsdir,
                                 const std::string& dir, const std::string& connstr, const std::string& confpath,
                                 const std::string& pubTemplate) {
  if (del)
    return {"-delete", "-" + webServer, "-wsdir", wsdir, "-dir", files::AbsolutePath(dir), "-confpath", confpath};
  // webinst runs in its own folder: the folders and files it is given are
  // named by their full paths.
  std::vector<std::string> args = {"-publish", "-" + webServer,          "-wsdir",   wsdir,
                                   "-dir",     files::AbsolutePath(dir), "-connstr", connstr};
  if (files::PathExist(pubTemplate)) {
    args.insert(args.end(), {"-descriptor", files::AbsolutePath(pubTemplate)});
  } else {
    logger::LogOutput(base::format("Файл %s не существует. Используем стандартный файл публикации 1С, при "
                                   "необходимости замените самостоятельно",
                                   pubTemplate),
                      logPrefix);
  }
  if (webServer != "iis") args.insert(args.end(), {"-confpath", confpath});
  return args;
}

base::Status runWebinst(const std::string& webinstPath, const std::vector<std::string>& args) {
  // RunProgram keeps the output of a failed run too, which lets the error show what webinst
  // printed. After a success the output is dropped.
  processes::ProgramRun run = processes::RunProgram(webinstPath, args, logPrefix);
  if (run.status) return {};
  return std::unexpected(base::Error::wrap(run.status.error(), "Вывод команды: %s\nОшибка: %w", run.output));
}

}  // namespace publication
