/*
 * Finds Apache through its running process: the executable's path leads to httpd.conf, and the
 * DocumentRoot there gives the publication folder when the settings name none. With the folder
 * known, webinst is run for a publication or a removal alike, and Apache is then restarted. A
 * failed step returns its error at once, so the later ones don't run.
 */
#include "base/text.hpp"
#include "tools/files/files.hpp"
#include "tools/logger/logger.hpp"
#include "tools/processes/processes.hpp"
#include "tools/publication/publication.hpp"

namespace publication {

namespace {

constexpr std::string_view kSrvroot = "${SRVROOT}";

// The publication folder named by the configuration's DocumentRoot.
base::Result<std::string> publicDirFromConf(const std::string& apacheConf, const std::string& db) {
  auto documentRoot = files::FindAfterStringInTextFile(apacheConf, "DocumentRoot ");
  if (!documentRoot) return documentRoot;
  std::string srvroot;
  // SRVROOT is looked up only when DocumentRoot refers to it, so a configuration with a plain path
  // needs no Define line.
  if (documentRoot->find(kSrvroot) != std::string::npos) {
    auto defined = files::FindAfterStringInTextFile(apacheConf, "Define SRVROOT ");
    if (!defined) return defined;
    srvroot = *defined;
    logger::LogOutput("srvroot: " + srvroot, logPrefix);
  }
  std::string folder = apachePublicDir(*documentRoot, srvroot, db);
  logger::LogOutput("Папка публикаций apache: " + folder, logPrefix);
  return folder;
}

}  // namespace

// The variable is replaced first, so quotes and forward slashes that srvroot brings in are cleaned
// too. "${SRVROOT}/htdocs" in quotes, with srvroot C:/Apache24 and db base, gives
// C:\Apache24\htdocs\base.
std::string apachePublicDir(const std::string& documentRoot, const std::string& srvroot, const std::string& db) {
  std::string folder = base::ReplaceAll(documentRoot, kSrvroot, srvroot);
  folder = base::ReplaceAll(folder, "\"", "");
  folder = base::ReplaceAll(folder, "/", "\\");
  return folder + "\\" + db;
}

base::Status publishApache(const config::Publication& pub, const std::string& webServer, const std::string& conString,
                           const std::string& webinstPath) {
  auto found = processes::ProcessPath("httpd.exe");
  if (!found) return base::fail(found.error());
  // A look-up that succeeded may still hold no path: Apache must be running, even for a removal.
  if (!*found) return base::fail(base::Error::wrap(processes::ProcessNotRunning("httpd.exe"), "Ошибка: %w"));
  const std::string& httpd = **found;
  logger::LogOutput("Путь до бинариника apache: " + httpd, logPrefix);
  std::string apacheRoot = files::WindowsDir(files::WindowsDir(httpd));
  logger::LogOutput("Папка apache: " + apacheRoot, logPrefix);
  std::string apacheConf = apacheRoot + "\\conf\\httpd.conf";
  if (!files::PathExist(apacheConf)) {
    return base::fail(
        "Конфиг файл apache не найден по пути %s Попробуйте указать вручную через параметры запуска программы",
        apacheConf);
  }
  // A folder from the settings is used as it stands, without the infobase name that the derived
  // one ends with.
  auto dir = pub.PublicDir.empty() ? publicDirFromConf(apacheConf, pub.Db) : base::Result<std::string>(pub.PublicDir);
  if (!dir) return base::fail(dir.error());
  std::vector<std::string> args = getArgs(pub.Remove, webServer, pub.Db, *dir, conString, apacheConf, pub.PublicFile);
  if (auto published = runWebinst(webinstPath, args); !published) return published;
  return restartApache(httpd);
}

base::Status restartApache(const std::string& httpdPath) {
  logger::LogOutput("Выполняю перезапуск apache", logPrefix);
  processes::ProgramRun run = processes::RunProgram(httpdPath, {"-k", "restart"}, logPrefix);
  if (!run.status) {
    return std::unexpected(
        base::Error::wrap(run.status.error(), "Вывод команды: %s\nОшибка перезапуска apache: %w", run.output));
  }
  logger::LogOutput("Перезапуск apache выполнен", logPrefix);
  return {};
}

}  // namespace publication
