#include "tools/common/filesAndFolders.hpp"
#include "tools/common/onec.hpp"
#include "tools/common/processes.hpp"
#include "tools/logger/logger.hpp"
#include "tools/rac/rac.hpp"

namespace rac {

namespace {

common::Result<std::string> racPath(const config::Rac& conf) {
  if (conf.Ver.empty()) return findRAC();
  std::string path = common::PlatformBinFolder(conf.Ver) + "\\rac.exe";
  if (!common::PathExist(path)) return common::fail("Не найден файл rac.exe по пути %s", path);
  return path;
}

}  // namespace

common::Result<std::string> findRAC() {
  auto ras = common::ProcessPath("ras.exe", logPrefix);
  if (!ras) return common::fail("Возможно не запущена и/или не установлена служба RAS");
  // Beside it, whatever the letter case of the path: a text replacement of
  // "ras.exe" would leave RAS.EXE, and the server itself would be run.
  return common::WindowsDir(*ras) + "\\rac.exe";
}

common::Status CreateDB(config::GlobalConf conf) {
  const config::Rac& settings = conf.Rac;
  std::vector<std::string> globalArgs =
      getGlobalArgs(settings.ClusterUID, settings.ClusterUser, settings.ClusterPass, settings.Server, settings.RasPort);
  auto path = racPath(settings);
  if (!path) return std::unexpected(path.error());
  logger::LogOutput("Начало создания базы", logPrefix);
  logger::LogOutput("Формирование аргументов", logPrefix);
  std::vector<std::string> args = createArgs(settings, globalArgs);
  logger::LogOutput("Запуск создания базы", logPrefix);

  common::ProgramRun run = common::RunProgram(*path, args, logPrefix);
  if (run.status && reportsInfobase(run.output)) return {};
  // A run that ended well but printed no infobase still failed; the error
  // then says what was missing.
  common::Error cause = run.status ? common::Error("в выводе rac.exe нет строки \"infobase :\"") : run.status.error();
  // rac.exe may quote what it was given; its answer is logged.
  std::string output = common::MaskSecrets(run.output, {settings.ClusterPass, settings.Createdb.DbPass});
  return std::unexpected(common::Error::wrap(cause, "Вывод команды: %s\nОшибка: %w", output));
}

}  // namespace rac
