#include "tools/logger/logger.hpp"

#include <cstdlib>

#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"

namespace logger {

const std::string LogFolder = "./logs";

namespace {

std::string infoPath() { return LogFolder + "/output.log"; }
std::string errorPath() { return LogFolder + "/error.log"; }

// One write per line, so a line is never torn apart in the file.
void appendLine(std::FILE* file, const std::string& prefixWithKind, const std::string& text) {
  std::string line = lineHeader(prefixWithKind) + text + "\n";
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
}

void echo(const std::string& text) { platform::writeText(stdout, text + "\n"); }

}  // namespace

std::string lineHeader(const std::string& prefixWithKind) { return prefixWithKind + platform::localDateTime() + " "; }

void exitProcess(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(code);
}

std::FILE* openLogFile(const std::string& path) {
  std::FILE* file = platform::openFile(path, "ab");
  if (file == nullptr) {
    std::string line = platform::localDateTime() + " open " + path + ": " + platform::lastErrorText() + "\n";
    std::fflush(stdout);
    platform::writeText(stderr, line);
    exitProcess(1);
  }
  return file;
}

void LogOutput(const std::string& text, const std::string& prefix, bool isError) {
  std::FILE* info = openLogFile(infoPath());
  if (isError) {
    std::fclose(info);
    LogError(text, prefix + "[Ошибка]");
  }
  appendLine(info, prefix + "[Инфо]", text);
  echo(text);
}

void LogError(const std::string& text, const std::string& prefix) {
  appendLine(openLogFile(errorPath()), prefix, text);
  echo(text);
  exitProcess(1);
}

}  // namespace logger
