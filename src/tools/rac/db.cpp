#include "tools/files/files.hpp"
#include "tools/logger/logger.hpp"
#include "tools/onecInstall/onecInstall.hpp"
#include "tools/processes/processes.hpp"
#include "tools/rac/rac.hpp"

namespace rac {

namespace {

base::Result<std::string> racPath(const config::Rac& conf) {
  if (conf.Ver.empty()) return findRAC();
  std::string path = onecInstall::PlatformBinFolder(conf.Ver) + "\\rac.exe";
  if (!files::PathExist(path)) return base::fail("Не найден файл rac.exe по пути %s", path);
  return path;
}

}  // namespace

base::Result<std::string> findRAC() {
  auto ras = processes::ProcessPath("ras.exe", logPrefix);
  if (!ras) return base::fail("Возможно не запущена и/или не установлена служба RAS");
  // Beside it, whatever the letter case of the path: a text replacement of
  // "ras.exe" would leave RAS.EXE, and the server itself would be run.
  std::string rac = onecInstall::WindowsDir(*ras) + "\\rac.exe";
  // A missing one is reported when it is run; one that is there is run
  // with the cluster's and the database's passwords.
  if (files::PathExist(rac)) processes::RequireTrustedProgram(rac, logPrefix);
  return rac;
}

base::Status CreateDB(config::GlobalConf conf) {
  const config::Rac& settings = conf.Rac;
  std::vector<std::string> globalArgs =
      getGlobalArgs(settings.ClusterUID, settings.ClusterUser, settings.ClusterPass, settings.Server, settings.RasPort);
  auto path = racPath(settings);
  if (!path) return std::unexpected(path.error());
  logger::LogOutput("Начало создания базы", logPrefix);
  logger::LogOutput("Формирование аргументов", logPrefix);
  std::vector<std::string> args = createArgs(settings, globalArgs);
  logger::LogOutput("Запуск создания базы", logPrefix);

  processes::ProgramRun run = processes::RunProgram(*path, args, logPrefix);
  if (run.status && reportsInfobase(run.output)) return {};
  // A run that ended well but printed no infobase still failed; the error
  // then says what was missing.
  base::Error cause = run.status ? base::Error("в выводе rac.exe нет строки \"infobase :\"") : run.status.error();
  // rac.exe may quote what it was given; its answer is logged.
  std::string output = processes::MaskSecrets(run.output, {settings.ClusterPass, settings.Createdb.DbPass});
  return std::unexpected(base::Error::wrap(cause, "Вывод команды: %s\nОшибка: %w", output));
}

}  // namespace rac
