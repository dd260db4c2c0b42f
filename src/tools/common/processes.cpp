/*
 * Runs external programs and builds their command lines. RunProgram finds the program, echoes the
 * call with passwords masked, runs it through the platform layer and pairs its output with a
 * status made from the exit code. WindowsCommandLine stands apart: it joins program and arguments
 * into one string, quoted so that the usual Windows rules split it back into the same arguments.
 */
#include "tools/common/processes.hpp"

#include <array>
#include <cstdio>
#include <string_view>

#include "platform/process.hpp"
#include "platform/process_list.hpp"
#include "tools/common/common.hpp"
#include "tools/logger/logger.hpp"

namespace common {

namespace {

// Keys of the arguments that carry passwords to the 1C programs.
constexpr std::array<std::string_view, 4> kPasswordKeys = {"SPwd=", "DBPwd=", "--cluster-pwd=", "--db-pwd="};
constexpr std::string_view kMask = "********";

void printLine(const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

Status exitStatus(const std::string& program, std::int64_t exitCode) {
  if (exitCode == 0) return {};
  return fail("программа %s завершилась с кодом %d", program, exitCode);
}

// Appends n backslashes.
void appendBackslashes(std::string& out, std::size_t n) { out.append(n, '\\'); }

}  // namespace

std::string DecodeOut(const std::string& bytes) { return bytes; }

std::string MaskArgument(const std::string& arg) {
  for (std::string_view key : kPasswordKeys) {
    // The value is replaced whole by a mask of fixed length, so SPwd=abc and SPwd=abcdef both show
    // as SPwd=********.
    if (arg.starts_with(key)) return std::string(key) + std::string(kMask);
  }
  return arg;
}

std::string CommandLineEcho(const std::string& program, const std::vector<std::string>& args) {
  std::string line = program;
  for (const std::string& arg : args) line += " " + MaskArgument(arg);
  return line;
}

std::string WindowsQuoteArgument(const std::string& arg) {
  // An empty argument needs quotes or it would vanish from the line; backslashes alone need none,
  // since they are special only before a quote.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      // Held back, because how many to write depends on the character after the run.
      ++backslashes;
      continue;
    }
    // For a\"b the single backslash becomes 1 * 2 + 1 = 3: two stand for the backslash itself and
    // the third escapes the quote.
    if (c == '"') {
      // Each backslash before a quote is doubled, and the quote escaped.
      appendBackslashes(out, backslashes * 2 + 1);
    } else {
      appendBackslashes(out, backslashes);
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled so it stays a quote.
  appendBackslashes(out, backslashes * 2);
  out += '"';
  return out;
}

std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
  // Backslashes are not doubled here: Windows reads the program name by simpler rules, where a
  // backslash escapes nothing.
  bool quoteProgram = program.empty() || program.find_first_of(" \t") != std::string::npos;
  std::string line = quoteProgram ? "\"" + program + "\"" : program;
  for (const std::string& arg : args) line += " " + WindowsQuoteArgument(arg);
  return line;
}

ProgramRun RunProgram(const std::string& execPath, const std::vector<std::string>& args,
                      const std::string& logPrefix) {
  std::string path = TrimSpace(execPath);
  std::string program = platform::findProgram(path);
  logger::LogOutput("Запуск программы " + path, logPrefix);
  // Echoed before the lookup result is checked, so a program that was not found still shows what
  // was asked for.
  printLine(CommandLineEcho(program.empty() ? path : program, args));
  if (program.empty()) return {"", fail("программа %s не найдена", path)};

  auto finished = platform::runProgram(program, args);
  if (!finished) return {"", std::unexpected(finished.error())};
  // A nonzero exit code still hands back the output beside the error.
  return {DecodeOut(finished->output), exitStatus(program, finished->exitCode)};
}

Result<std::string> ProcessPath(const std::string& processName, const std::string& logPrefix) {
  auto found = platform::runningProcessPath(processName);
  if (!found) {
    logger::LogOutput(format("При поиске процесса %s произошла ошибка: %s", processName, found.error().text()),
                      logPrefix, true);
    return std::unexpected(found.error());  // not reached: an error line ends the process
  }
  if (!found->has_value()) return fail("процесс %s не запущен", processName);
  return **found;
}

}  // namespace common
