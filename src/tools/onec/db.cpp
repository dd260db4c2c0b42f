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

}  // namespace

base::Result<std::string> getOneCStarter(const std::string& version) {
  std::string path = onecInstall::PlatformBinFolder(version) + "\\1cv8.exe";
  if (!files::PathExist(path)) return base::fail("Не могу найти 1С по пути %s", path);
  return path;
}

base::Status removeLogFile(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::remove(base::toPath(path), ec) && !ec) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (ec) {
    return std::unexpected(
        base::Error::wrap(base::Error(platform::errorText(ec)), "При удалении файла %s\n Возникла ошибка: %w", path));
  }
  logger::LogOutput(base::format("Лог файл %s удалён", path), logPrefix);
  return {};
}

void removeLogFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::remove_all(base::toPath(folder), ec);
  if (ec) {
    logger::LogOutput(base::format("Не удалось удалить папку лога %s: %s", folder, platform::errorText(ec)), logPrefix);
  }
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

namespace {

// Runs the starter with its log in logPath and reads the outcome from the log.
base::Status runStarter(const config::OneC& settings, const std::string& starter, const std::string& logPath) {
  auto args = starterArgs(settings, logPath);
  if (!args) return base::fail(args.error());
  // The starter may quote what it was given in its output and its log, and
  // both are logged.
  const std::vector<std::string> passwords = {settings.ClusterPass, settings.Createdb.DbPass};
  processes::ProgramRun run = processes::RunProgram(starter, *args, logPrefix, passwordKeys);
  if (!run.status) {
    return std::unexpected(base::Error::wrap(run.status.error(), "\nВывод команды: %s\nОшибка: %w",
                                             processes::MaskSecrets(run.output, passwords)));
  }
  logger::LogOutput("Ждём логи", logPrefix);
  if (auto waited = waitForLog(logPath, kLogTimeout, kLogPollInterval); !waited) return waited;

  std::string log = files::GetFileContent(logPath).value_or("");
  logger::LogOutput(std::to_string(log.size()), logPrefix);
  if (log.find(kSuccessMarker) != std::string::npos) {
    if (auto removed = removeLogFile(logPath); !removed) return removed;
    logger::LogOutput("База успешно создалась", logPrefix);
    return {};
  }
  (void)removeLogFile(logPath);
  return base::fail(base::Error(processes::MaskSecrets(log, passwords)));
}

// The creation once the platform's version is known; every failure is one
// of the creation ("Ошибка создания базы: …" in the caller).
base::Status createWith(const config::OneC& settings, const std::string& version) {
  auto starter = getOneCStarter(version);
  if (!starter) return base::fail(starter.error());
  // A folder of this run's own, so that no log prepared by someone else can
  // be read as the starter's; it goes whatever the outcome.
  auto folder = createLogFolder();
  if (!folder) {
    return base::fail(
        base::Error::wrap(folder.error(), "Не удалось создать папку для лога 1cv8.exe, 1cv8.exe не запущен: %w"));
  }
  base::Status created = runStarter(settings, *starter, logFileIn(*folder));
  removeLogFolder(*folder);
  return created;
}

}  // namespace

base::Status CreateDB(const config::OneC& settings) {
  logger::LogOutput("Начало создания базы", logPrefix);
  logger::LogOutput("Формирование аргументов", logPrefix);
  logger::LogOutput("Запуск создания базы", logPrefix);
  // A platform that cannot be found is its own error, not a failed creation.
  auto version = onecInstall::Get1CVersionWindows(logPrefix);
  if (!version) return base::fail(version.error());
  if (auto created = createWith(settings, *version); !created) {
    return base::fail(base::Error::wrap(created.error(), "Ошибка создания базы: %w"));
  }
  return {};
}

}  // namespace onec
