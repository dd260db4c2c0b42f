#include "tools/logger/logger.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/text.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"

namespace logger {

const std::string LogFolder = "./logs";

namespace {

std::string infoPath() { return LogFolder + "/output.log"; }
std::string errorPath() { return LogFolder + "/error.log"; }

// The header of a file line: prefix, kind and the local date and time.
std::string lineHeader(const std::string& prefixWithKind) { return prefixWithKind + platform::localDateTime() + " "; }

// Flushes the standard streams and ends the process with the given code.
[[noreturn]] void exitProcess(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(code);
}

// A log file that cannot be opened or written ends the run with one dated
// line on standard error: the line meant for it is lost, and a run whose
// log lies must not end as if it had not.
[[noreturn]] void logFileFailed(const std::string& what, const std::string& path) {
  std::string line = platform::localDateTime() + " " + what + " " + path + ": " + platform::lastErrorText() + "\n";
  std::fflush(stdout);
  platform::writeText(stderr, line);
  exitProcess(1);
}

// One write per line, so a line is never torn apart in the file. A line
// that does not reach the file whole (a full disk) is a failed write. The
// line is flushed before the close: the close of a Windows C runtime may
// keep quiet about a flush that failed.
void appendLine(std::FILE* file, const std::string& path, const std::string& prefixWithKind, const std::string& text) {
  std::string line = lineHeader(prefixWithKind) + text + "\n";
  bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size() && std::fflush(file) == 0;
  if (std::fclose(file) != 0 || !written) logFileFailed("write", path);
}

void echo(const std::string& text) { platform::writeText(stdout, text + "\n"); }

// Opens a log file for appending; on failure writes one line to standard
// error and exits with code 1.
std::FILE* openLogFile(const std::string& path) {
  std::FILE* file = platform::openFile(path, "ab");
  if (file == nullptr) logFileFailed("open", path);
  return file;
}

const std::string kInitPrefix = "[Инициализация логов]";

void createEmptyLogFile(const std::string& path) {
  std::FILE* file = platform::openFile(path, "w+b");
  if (file == nullptr) Fatal("open " + path + ": " + platform::lastErrorText(), kInitPrefix);
  std::fclose(file);
}

}  // namespace

void initLogFiles() {
  std::error_code ec;
  std::filesystem::create_directories(base::toPath(LogFolder), ec);
  if (ec) Fatal("mkdir logs: " + platform::errorText(ec), kInitPrefix);
  createEmptyLogFile(infoPath());
  createEmptyLogFile(errorPath());
  platform::writeText(stdout, "Логирую работу в файл ./logs/output.log, ошибки в ./logs/error.log\n");
}

void LogOutput(const std::string& text, const std::string& prefix, bool isError) {
  if (isError) Fatal(text, prefix);
  std::string shown = base::HideURLPasswords(text);
  std::FILE* info = openLogFile(infoPath());
  appendLine(info, infoPath(), prefix + "[Инфо]", shown);
  echo(shown);
}

void Fatal(const std::string& text, const std::string& prefix) {
  // The information log is opened as for any line, so a log file that cannot
  // be opened is reported the same way whatever the line.
  std::fclose(openLogFile(infoPath()));
  LogError(text, prefix + "[Ошибка]");
}

void ReportProblem(const std::string& text, const std::string& prefix) {
  std::fclose(openLogFile(infoPath()));
  std::string shown = base::HideURLPasswords(text);
  appendLine(openLogFile(errorPath()), errorPath(), prefix + "[Ошибка]", shown);
  echo(shown);
}

void LogError(const std::string& text, const std::string& prefix) {
  std::string shown = base::HideURLPasswords(text);
  appendLine(openLogFile(errorPath()), errorPath(), prefix, shown);
  echo(shown);
  exitProcess(1);
}

void FatalOnStandardOutput(const std::string& text) {
  platform::writeText(stdout, base::HideURLPasswords(text) + "\n");
  exitProcess(1);
}

void FatalOnStandardError(const std::string& text) {
  platform::writeText(stderr, platform::localDateTime() + " " + base::HideURLPasswords(text) + "\n");
  exitProcess(1);
}

}  // namespace logger
