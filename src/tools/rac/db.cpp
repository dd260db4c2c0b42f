#include "tools/files/files.hpp"
#include "tools/logger/logger.hpp"
#include "tools/onecInstall/onecInstall.hpp"
#include "tools/processes/processes.hpp"
#include "tools/rac/rac.hpp"

namespace rac {

namespace {

// A failure of the creation itself, as the run's error line says it.
base::Error creationFailed(const base::Error& cause) { return base::Error::wrap(cause, "Ошибка создания базы: %w"); }

base::Result<std::string> racPath(const config::Rac& conf) {
  if (conf.Ver.empty()) return findRAC();
  std::string path = onecInstall::PlatformBinFolder(conf.Ver) + "\\rac.exe";
  if (!files::PathExist(path))
    return base::fail(creationFailed(base::Error::make("Не найден файл rac.exe по пути %s", path)));
  return path;
}

}  // namespace

base::Result<std::string> findRAC() {
  auto ras = processes::ProcessPath("ras.exe");
  if (!ras) return base::fail(ras.error());
  if (!*ras) return base::fail(creationFailed(base::Error("Возможно не запущена и/или не установлена служба RAS")));
  // Beside it, whatever the letter case of the path: a text replacement of
  // "ras.exe" would leave RAS.EXE, and the server itself would be run.
  std::string rac = files::WindowsDir(**ras) + "\\rac.exe";
  // A missing one is reported when it is run; one that is there is run
  // with the cluster's and the database's passwords.
  if (files::PathExist(rac)) {
    if (auto trusted = processes::RequireTrustedProgram(rac); !trusted) return base::fail(trusted.error());
  }
  return rac;
}

base::Status CreateDB(const config::Rac& settings) {
  auto globalArgs =
      getGlobalArgs(settings.ClusterUID, settings.ClusterUser, settings.ClusterPass, settings.Server, settings.RasPort);
  if (!globalArgs) return base::fail(globalArgs.error());
  auto path = racPath(settings);
  if (!path) return base::fail(path.error());
  logger::LogOutput("Начало создания базы", logPrefix);
  logger::LogOutput("Формирование аргументов", logPrefix);
  std::vector<std::string> args = createArgs(settings, *globalArgs);
  logger::LogOutput("Запуск создания базы", logPrefix);

  processes::ProgramRun run = processes::RunProgram(*path, args, logPrefix, passwordKeys);
  if (run.status && reportsInfobase(run.output)) return {};
  // A run that ended well but printed no infobase still failed; the error
  // then says what was missing.
  base::Error cause = run.status ? base::Error("в выводе rac.exe нет строки \"infobase :\"") : run.status.error();
  // rac.exe may quote what it was given; its answer is logged.
  std::string output = processes::MaskSecrets(run.output, {settings.ClusterPass, settings.Createdb.DbPass});
  return base::fail(creationFailed(base::Error::wrap(cause, "Вывод команды: %s\nОшибка: %w", output)));
}

}  // namespace rac
