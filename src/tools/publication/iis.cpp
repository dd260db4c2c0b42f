/*
 * Publishes or removes an infobase under IIS, taking the folder from the site root in
 * applicationHost.config unless the settings name one. After webinst has succeeded, IIS is
 * restarted. A failure at any step is returned at once, so a failed webinst run leaves IIS without
 * a restart.
 */
#include "base/text.hpp"
#include "tools/files/files.hpp"
#include "tools/logger/logger.hpp"
#include "tools/processes/processes.hpp"
#include "tools/publication/publication.hpp"

namespace publication {

namespace {

const std::string kIisConf = "C:\\Windows\\System32\\inetsrv\\config\\applicationHost.config";
// The opening of the site root's virtual directory element, up to its path.
const std::string kRootDirectory = "<virtualDirectory path=\"/\" physicalPath=\"";

base::Result<std::string> publicDirFromConf(const std::string& db) {
  auto rootLine = files::FindAfterStringInTextFile(kIisConf, kRootDirectory);
  if (!rootLine) return rootLine;
  std::string folder = iisPublicDir(*rootLine, db);
  logger::LogOutput("Папка публикаций IIS: " + folder, logPrefix);
  return folder;
}

}  // namespace

// Cuts the end of the XML element off the path and puts C: for the variable, which is plain text
// here. The rest %SystemDrive%\inetpub\wwwroot" /> with db base gives C:\inetpub\wwwroot\base.
std::string iisPublicDir(const std::string& physicalPathRest, const std::string& db) {
  std::string folder = base::ReplaceAll(physicalPathRest, "\" />", "");
  folder = base::ReplaceAll(folder, "%SystemDrive%", "C:");
  return folder + "\\" + db;
}

base::Status publishIIS(const config::Publication& pub, const std::string& webServer, const std::string& conString,
                        const std::string& webinstPath) {
  // Checked even when the settings name the folder, so a missing configuration stops the
  // publication before webinst runs.
  if (!files::PathExist(kIisConf)) {
    return base::fail("Конфиг файл IIS не найден по пути %s Не могу определить папку для создания публикаций",
                      kIisConf);
  }
  auto dir = pub.PublicDir.empty() ? publicDirFromConf(pub.Db) : base::Result<std::string>(pub.PublicDir);
  if (!dir) return base::fail(dir.error());
  std::vector<std::string> args = getArgs(pub.Remove, webServer, pub.Db, *dir, conString, "", pub.PublicFile);
  logger::LogOutput("Публикация через IIS", logPrefix);
  if (auto published = runWebinst(webinstPath, args); !published) return published;
  return restartIIS();
}

base::Status restartIIS() {
  logger::LogOutput("Выполняю перезапуск IIS", logPrefix);
  processes::ProgramRun run = processes::RunProgram("iisreset", {"/restart"}, logPrefix);
  // The command's output goes into the error ahead of the cause, since it isn't logged here.
  if (!run.status) {
    return std::unexpected(
        base::Error::wrap(run.status.error(), "Вывод команды: %s\nОшибка перезапуска IIS: %w", run.output));
  }
  logger::LogOutput("Перезапуск IIS выполнен", logPrefix);
  return {};
}

}  // namespace publication
