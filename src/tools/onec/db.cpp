#include <filesystem>
#include <system_error>
#include <thread>

#include "base/text.hpp"
#include "platform/files.hpp"
#include "tools/files/files.hpp"
#include "tools/logger/logger.hpp"
#include "tools/onec/onec.hpp"
#include "tools/onecInstall/onecInstall.hpp"
#include "tools/processes/processes.hpp"

namespace onec {

namespace {

// The starter writes its log before it ends; a log that has not appeared a
// minute after its end will not come.
constexpr std::chrono::seconds kLogTimeout{60};
constexpr std::chrono::milliseconds kLogPollInterval{250};

constexpr std::string_view kSuccessMarker = "успешно завершено";

bool logReady(const std::string& path) {
  auto size = files::GetFileSize(path);
  return size && *size > 0;
}

// A log of that name already there, left by an earlier run or planted in a
// temporary folder that other users can write, would be read as this run's:
// it goes before the starter runs, and if it cannot, the starter does not run.
base::Status removeLeftoverLog() {
  std::error_code ec;
  bool removed = std::filesystem::remove(base::toPath(logFile()), ec);
  if (ec) {
    return std::unexpected(base::Error::wrap(base::Error(platform::errorText(ec)),
                                             "Не удалось удалить оставшийся лог файл %s, 1cv8.exe не запущен: %w",
                                             logFile()));
  }
  if (removed) {
    logger::LogOutput(base::format("Удалён оставшийся от прежнего запуска лог файл %s", logFile()), logPrefix);
  }
  return {};
}

}  // namespace

base::Result<std::string> getOneCStarter() {
  std::string version = onecInstall::Get1CVersionWindows(logPrefix);
  std::string path = onecInstall::PlatformBinFolder(version) + "\\1cv8.exe";
  if (!files::PathExist(path)) return base::fail("Не могу найти 1С по пути %s", path);
  return path;
}

base::Status removeLogFile() {
  std::error_code ec;
  if (!std::filesystem::remove(base::toPath(logFile()), ec) && !ec) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (ec) {
    return std::unexpected(base::Error::wrap(base::Error(platform::errorText(ec)),
                                             "При удалении файла %s\n Возникла ошибка: %w", logFile()));
  }
  logger::LogOutput(base::format("Лог файл %s удалён", logFile()), logPrefix);
  return {};
}

base::Status waitForLog(const std::string& path, std::chrono::milliseconds timeout,
                        std::chrono::milliseconds pollInterval) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!logReady(path)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return base::fail("Лог файл %s не появился или остался пустым за %d с после завершения 1cv8.exe", path,
                        std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
    }
    std::this_thread::sleep_for(pollInterval);
  }
  return {};
}

base::Status CreateDB(config::GlobalConf conf) {
  logger::LogOutput("Начало создания базы", logPrefix);
  logger::LogOutput("Формирование аргументов", logPrefix);
  std::vector<std::string> args = starterArgs(conf.Onec, logFile());
  logger::LogOutput("Запуск создания базы", logPrefix);
  auto starter = getOneCStarter();
  if (!starter) return std::unexpected(starter.error());
  if (auto removed = removeLeftoverLog(); !removed) return removed;

  // The starter may quote what it was given in its output and its log, and
  // both are logged.
  const std::vector<std::string> passwords = {conf.Onec.ClusterPass, conf.Onec.Createdb.DbPass};
  processes::ProgramRun run = processes::RunProgram(*starter, args, logPrefix);
  if (!run.status) {
    return std::unexpected(base::Error::wrap(run.status.error(), "\nВывод команды: %s\nОшибка: %w",
                                             processes::MaskSecrets(run.output, passwords)));
  }
  logger::LogOutput("Ждём логи", logPrefix);
  if (auto waited = waitForLog(logFile(), kLogTimeout, kLogPollInterval); !waited) return waited;

  std::string log = files::GetFileContent(logFile()).value_or("");
  logger::LogOutput(std::to_string(log.size()), logPrefix);
  if (log.find(kSuccessMarker) != std::string::npos) {
    if (auto removed = removeLogFile(); !removed) return removed;
    logger::LogOutput("База успешно создалась", logPrefix);
    return {};
  }
  (void)removeLogFile();
  return base::fail(base::Error(processes::MaskSecrets(log, passwords)));
}

}  // namespace onec
