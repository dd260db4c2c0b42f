// Entry module: the run sequence, the dispatch table and the command handlers.

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "main.hpp"

#include "base/text.hpp"
#include "config/config.hpp"
#include "config/readers.hpp"
#include "platform/console.hpp"
#include "platform/entry.hpp"
#include "platform/files.hpp"
#include "platform/host.hpp"
#include "tools/cli/cli.hpp"
#include "tools/eventLog/eventLog.hpp"
#include "tools/files/files.hpp"
#include "tools/logger/logger.hpp"
#include "tools/nextcloud/nextcloud.hpp"
#include "tools/onec/onec.hpp"
#include "tools/onecInstall/onecInstall.hpp"
#include "tools/publication/publication.hpp"
#include "tools/rac/rac.hpp"
#include "tools/runReport/runReport.hpp"
#include "tools/s3/s3.hpp"
#include "tools/sql/sql.hpp"
#include "tools/vault/vault.hpp"

namespace {

// The configuration of this run: filled by the parser, replaced as a whole
// by the configuration file, then only read.
config::GlobalConf CLI;

void print(const std::string& text, std::FILE* stream = stdout) { platform::writeText(stream, text); }

// One run past the parsing of its command line, as the reports at its end
// (--report, --event-log) tell it. The handlers of uploads and downloads
// have their packages record each file there as it completes.
struct Run {
  std::string command;  // "nextcloud upload"
  std::chrono::system_clock::time_point started = std::chrono::system_clock::now();
  runReport::Files files;
};

// --report: the run's report in its file; the value is the configuration
// file's when one was loaded, else the command line's.
void writeReport(const Run& run, int exitCode, const std::string& errorLine) {
  if (CLI.Report.empty()) return;
  runReport::RunFacts facts{TAVREL_VERSION, run.command, run.started, std::chrono::system_clock::now(),
                            exitCode,       errorLine,   run.files};
  if (auto written = runReport::Write(CLI.Report, facts); !written) {
    logger::ReportProblem(written.error().text(), runReport::logPrefix);
  }
}

// Tells the end of the run to the reports that were asked for, before the
// process ends: the exit code and the error line the run ends with (empty
// on success), as the console shows it. A report that cannot be made is an
// error line of its own that does not change the run's outcome; it comes
// before the run's own error line, which stays the last.
void tellRunEnd(const Run& run, int exitCode, const std::string& errorLine) {
  writeReport(run, exitCode, errorLine);
  if (CLI.EventLog) eventLog::Tell(run.command, exitCode, errorLine);
}

// Ends the run with an error a package returned, reported as it asks
// (base::Report): an error line under prefix, or one of the two reports
// that leave the log files alone.
[[noreturn]] void endRun(const Run& run, const base::Error& error, const std::string& prefix) {
  const bool errorLine = error.report() == base::Report::ErrorLine;
  tellRunEnd(run, 1, base::HideURLPasswords(errorLine ? error.text() : error.reportedText()));
  switch (error.report()) {
    case base::Report::StandardOutput: logger::FatalOnStandardOutput(error.reportedText());
    case base::Report::DatedStandardError: logger::FatalOnStandardError(error.reportedText());
    case base::Report::ErrorLine: break;
  }
  logger::Fatal(error.text(), prefix);
}

// ---- Handlers -------------------------------------------------------------

// vault server-secrets: the Vault settings come from the top level of the
// configuration file alone; the command line takes no part.
void processVaultServerSecrets(Run& run) {
  logger::LogOutput("Работаем с VAULT", "[VAULT]");
  auto settings = config::GetVaultConf(CLI.ConfigFile);
  if (!settings) endRun(run, settings.error(), "[VAULT]");
  auto server = vault::GetServerSecrets(*settings);
  if (!server) endRun(run, server.error(), "[VAULT]");
  print("server: " + vault::maskedRecord(*server) + "\n");
  logger::LogOutput("Vault работает, секреты сервера были успешно получены и прочитаны", "[VAULT]");
}

// ---- 1C administration: onec createdb, rac createdb, publication ----------

// onec createdb: the DBMS type is checked before anything is run.
void processCreatedb(Run& run) {
  if (!onecInstall::IsSupportedDbms(CLI.Onec.Createdb.Dbms)) {
    endRun(run, base::Error("Неправильно указан параметр dbms"), onec::logPrefix);
  }
  logger::LogOutput("Работаем с 1C, создаём базу", onec::logPrefix);
  auto created = onec::CreateDB(CLI.Onec);
  if (!created) endRun(run, created.error(), onec::logPrefix);
}

// rac createdb: the DBMS type is checked before anything is run.
void processRacCreatedb(Run& run) {
  if (!onecInstall::IsSupportedDbms(CLI.Rac.Createdb.Dbms)) {
    endRun(run, base::Error("Неправильно указан параметр dbms"), rac::logPrefix);
  }
  logger::LogOutput("Работаем с RAC, создаём базу 1С", rac::logPrefix);
  auto created = rac::CreateDB(CLI.Rac);
  if (!created) endRun(run, created.error(), rac::logPrefix);
}

// publication: needs administrator rights before anything else.
void processPublications(Run& run) {
  if (!platform::CheckRoot()) endRun(run, base::Error("Нужны права администратора"), publication::logPrefix);
  logger::LogOutput(CLI.Publication.Remove ? "Удаляем публикацию базы 1С на Windows" : "Публикуем базу 1С на Windows",
                    publication::logPrefix);
  auto published = publication::WindowsPub(CLI.Publication);
  if (!published) endRun(run, published.error(), publication::logPrefix);
}

// ---- Nextcloud: nextcloud upload, nextcloud download ----------------------

// nextcloud upload: something to send, or a configuration file, is needed.
void processNextcloudUpload(Run& run) {
  const config::NextcloudUpload& upload = CLI.Nextcloud.Upload;
  bool configExist = files::PathExist(CLI.ConfigFile).value_or(false);
  if (upload.Dir.empty() && upload.File.empty() && CLI.ConfigFile.empty() && !configExist) {
    endRun(run,
           base::Error("Для загрузки данных в nextcloud, должен быть заполнен один из параметров --dir или --file, "
                       "либо существовать файл настроек"),
           nextcloud::logPrefix);
  }
  logger::LogOutput("Загружаем данные в Nextcloud", nextcloud::logPrefix);
  auto settings = vault::NextcloudWithCredentials(CLI);
  if (!settings) endRun(run, settings.error(), nextcloud::logPrefix);
  auto uploaded = nextcloud::Upload(*settings, run.files);
  if (!uploaded) endRun(run, uploaded.error(), nextcloud::logPrefix);
}

// nextcloud download: an address or a folder, or a configuration file, is
// needed; one of the two is enough to go on.
void processNextcloudDownload(Run& run) {
  const config::NextcloudDownload& download = CLI.Nextcloud.Download;
  bool configExist = files::PathExist(CLI.ConfigFile).value_or(false);
  if (download.URL.empty() && download.Dest.empty() && CLI.ConfigFile.empty() && !configExist) {
    endRun(run,
           base::Error("Для получения данных из nextcloud должены быть заполнены параметры --url и --dest, либо "
                       "существовать файл настроек"),
           nextcloud::logPrefix);
  }
  logger::LogOutput("Получаем данные из Nextcloud", nextcloud::logPrefix);
  auto settings = vault::NextcloudWithCredentials(CLI);
  if (!settings) endRun(run, settings.error(), nextcloud::logPrefix);
  auto downloaded = nextcloud::Download(*settings, run.files);
  if (!downloaded) endRun(run, downloaded.error(), nextcloud::logPrefix);
}

// ---- S3: s-3 upload -----------------------------------------------------------

// s-3 upload: something to store, or a configuration file, is needed.
void processS3Upload(Run& run) {
  const config::S3Upload& upload = CLI.S3.Upload;
  bool configExist = files::PathExist(CLI.ConfigFile).value_or(false);
  if (upload.DirScan.empty() && upload.File.empty() && CLI.ConfigFile.empty() && !configExist) {
    endRun(run,
           base::Error("Для загрузки данных в S3 должен быть заполнен один из параметров --dir-scan или --file, либо "
                       "существовать файл настроек"),
           s3::logPrefix);
  }
  logger::LogOutput("Загружаем данные в S3", s3::logPrefix);
  auto settings = vault::S3WithCredentials(CLI);
  if (!settings) endRun(run, settings.error(), s3::logPrefix);
  auto uploaded = s3::Upload(*settings, run.files);
  if (!uploaded) endRun(run, uploaded.error(), s3::logPrefix);
}

// sql exec-file: the script's result text is printed by ExecuteSQLFile and
// logged here, so the console shows it twice.
void processSQL(Run& run) {
  logger::LogOutput("Работаем с MSSQL", sql::logPrefix);
  auto result = sql::ExecuteSQLFile(CLI.Sql);
  if (!result) endRun(run, result.error(), sql::logPrefix);
  logger::LogOutput(*result, sql::logPrefix);
}

void processQuery(Run& run) {
  logger::LogOutput("Работаем с MSSQL", sql::logPrefix);
  auto result = sql::ExecuteQuery(CLI.Sql.ExecQuery.Query, CLI.Sql);
  if (!result) endRun(run, result.error(), sql::logPrefix);
  logger::LogOutput(*result, sql::logPrefix);
}

using Handler = void (*)(Run&);

// Command paths and their handlers. A path that is declared but not listed
// here is answered with the "not found" line.
const std::map<std::string, Handler>& dispatchTable() {
  static const std::map<std::string, Handler> table = {
      {"vault server-secrets", processVaultServerSecrets},
      {"nextcloud upload", processNextcloudUpload},
      {"nextcloud download", processNextcloudDownload},
      {"s-3 upload", processS3Upload},
      {"onec createdb", processCreatedb},
      {"rac createdb", processRacCreatedb},
      {"publication", processPublications},
      {"sql exec-file", processSQL},
      {"sql exec-query", processQuery},
  };
  return table;
}

// ---- Run sequence -----------------------------------------------------------

void loadConf(const Run& run) {
  if (CLI.ConfigFile.empty() || !files::PathExist(CLI.ConfigFile)) return;
  auto loaded = config::GetAllConf(CLI.ConfigFile);
  if (!loaded) endRun(run, loaded.error(), "[Загрузка настроек]");
  print(base::format("Глобальные настройки из файла %s загружены\n", CLI.ConfigFile));
  loaded->ConfigFile = CLI.ConfigFile;
  CLI = *loaded;
}

// The name the program was started by, without its folder.
std::string programName(const std::string& startedAs) {
  auto slash = startedAs.find_last_of("/\\");
  return slash == std::string::npos ? startedAs : startedAs.substr(slash + 1);
}

std::string joinWords(const std::vector<std::string>& words) {
  std::string path;
  for (const std::string& word : words) path += (path.empty() ? "" : " ") + word;
  return path;
}

}  // namespace

std::vector<std::string> handledCommandPaths() {
  std::vector<std::string> paths;
  for (const auto& [path, handler] : dispatchTable()) paths.push_back(path);
  return paths;
}

int appMain(const std::vector<std::string>& args) {
  platform::initConsole();
  logger::initLogFiles();
  std::string name = programName(args.empty() ? "tavrel" : args[0]);
  std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
  cli::ParseOutcome outcome = cli::parse(rest, name, CLI);
  switch (outcome.action) {
    case cli::ParseOutcome::Action::Help: print(outcome.text); return 0;
    case cli::ParseOutcome::Action::Version: print(std::string("Версия программы: ") + TAVREL_VERSION + "\n"); return 0;
    case cli::ParseOutcome::Action::Fail:
      // A usage error may quote a word of the command line, an address with its password among them.
      print(name + ": error: " + base::HideURLPasswords(outcome.text) + "\n", stderr);
      return 1;
    case cli::ParseOutcome::Action::Run: break;
  }
  Run run;
  run.command = joinWords(outcome.commandPath);
  loadConf(run);
  auto handler = dispatchTable().find(run.command);
  if (handler == dispatchTable().end()) {
    print("Команда " + run.command + " не найдена\n");
  } else {
    handler->second(run);
  }
  tellRunEnd(run, 0, "");
  return 0;
}
