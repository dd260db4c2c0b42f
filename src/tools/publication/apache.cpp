/*
 * Publishes an infobase, or removes its publication, on the Apache that is running at the moment.
 * The path of the running httpd.exe leads to the server's root, the root to httpd.conf, and that
 * file to the target folder when the settings name none. webinst.exe then does the work, and
 * Apache is restarted through the same executable only after webinst has succeeded.
 */
#include "base/text.hpp"
#include "tools/files/files.hpp"
#include "tools/logger/logger.hpp"
#include "tools/onecInstall/onecInstall.hpp"
#include "tools/processes/processes.hpp"
#include "tools/publication/publication.hpp"

namespace publication {

namespace {

constexpr std::string_view kSrvroot = "${SRVROOT}";


// The publication folder named by the configuration's DocumentRoot.
std::string publicDirFromConf(const std::string& apacheConf, const std::string& db) {
  std::string documentRoot = files::FindAfterStringInTextFile(apacheConf, "DocumentRoot ", logPrefix);
  std::string srvroot;
  // SRVROOT is looked up only when DocumentRoot refers to it. Otherwise srvroot stays empty, and
  // apachePublicDir finds no placeholder to fill.
  if (documentRoot.find(kSrvroot) != std::string::npos) {
    srvroot = files::FindAfterStringInTextFile(apacheConf, "Define SRVROOT ", logPrefix);
    logger::LogOutput("srvroot: " + srvroot, logPrefix);
  }
  std::string folder = apachePublicDir(documentRoot, srvroot, db);
  logger::LogOutput("Папка публикаций apache: " + folder, logPrefix);
  return folder;
}

}  // namespace

std::string apachePublicDir(const std::string& documentRoot, const std::string& srvroot, const std::string& db) {
  // The placeholder is filled first, so that quotes and slashes brought in by SRVROOT are cleaned
  // by the two steps below. DocumentRoot "${SRVROOT}/htdocs" with SRVROOT "c:/Apache24" and db
  // base gives c:\Apache24\htdocs\base.
  std::string folder = base::ReplaceAll(documentRoot, kSrvroot, srvroot);
  folder = base::ReplaceAll(folder, "\"", "");
  folder = base::ReplaceAll(folder, "/", "\\");
  return folder + "\\" + db;
}

base::Status publishApache(const config::Publication& pub, const std::string& webServer, const std::string& conString,
                           const std::string& webinstPath) {
  auto httpd = processes::ProcessPath("httpd.exe", logPrefix);
  if (!httpd) return std::unexpected(base::Error::wrap(httpd.error(), "Ошибка: %w"));
  logger::LogOutput("Путь до бинариника apache: " + *httpd, logPrefix);
  // Two levels up from the executable: C:\Apache24\bin\httpd.exe gives C:\Apache24.
  std::string apacheRoot = onecInstall::WindowsDir(onecInstall::WindowsDir(*httpd));
  logger::LogOutput("Папка apache: " + apacheRoot, logPrefix);
  std::string apacheConf = apacheRoot + "\\conf\\httpd.conf";
  if (!files::PathExist(apacheConf)) {
    return base::fail(
        "Конфиг файл apache не найден по пути %s Попробуйте указать вручную через параметры запуска программы",
        apacheConf);
  }
  std::string dir = pub.PublicDir.empty() ? publicDirFromConf(apacheConf, pub.Db) : pub.PublicDir;
  std::vector<std::string> args = getArgs(pub.Remove, webServer, pub.Db, dir, conString, apacheConf, pub.PublicFile);
  // A failed webinst returns here with its output in the error, and Apache is not restarted.
  if (auto published = runWebinst(webinstPath, args); !published) return published;
  return restartApache(*httpd);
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
