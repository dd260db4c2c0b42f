#include "tools/processes/processes.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/text.hpp"
#include "platform/console.hpp"
#include "platform/folderTrust.hpp"
#include "platform/process.hpp"
#include "platform/process_list.hpp"
#include "platform/text.hpp"
#include "tools/files/files.hpp"
#include "tools/logger/logger.hpp"

namespace processes {

namespace {

constexpr std::string_view kMask = "********";

// The echo of a command line: the keys above are masked where it is built,
// and the password of any address among the arguments here.
void printLine(const std::string& text) { platform::writeText(stdout, base::HideURLPasswords(text) + "\n"); }

// A program that runs longer than this is taken for hung (a dialog nobody
// sees in the service session, a server that does not answer) and ended, so
// that it cannot hold a nightly task for ever.
constexpr std::chrono::seconds kProgramTimeLimit = std::chrono::hours(2);

// The limit; the environment variable TAVREL_PROGRAM_LIMIT_SECONDS (1 up to
// the limit) shortens it. That variable is internal, for tests only, and no
// user setting.
std::chrono::seconds programTimeLimit() {
  const char* text = std::getenv("TAVREL_PROGRAM_LIMIT_SECONDS");
  if (text == nullptr) return kProgramTimeLimit;
  std::string_view value(text);
  long long seconds = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (ec != std::errc() || end != value.data() + value.size() || seconds < 1 || seconds > kProgramTimeLimit.count()) {
    return kProgramTimeLimit;
  }
  return std::chrono::seconds(seconds);
}

// The limit as a reader takes it in: whole hours or minutes where it is one.
std::string limitText(std::chrono::seconds limit) {
  long long seconds = limit.count();
  if (seconds % 3600 == 0) return std::to_string(seconds / 3600) + " ч";
  if (seconds % 60 == 0) return std::to_string(seconds / 60) + " мин";
  return std::to_string(seconds) + " с";
}

base::Status exitStatus(const std::string& program, const platform::FinishedProgram& finished,
                        std::chrono::seconds limit) {
  if (finished.timedOut) {
    if (!finished.startedProgramsEnded) {
      return base::fail("программа %s не завершилась за %s и остановлена; запущенные ею программы могли остаться",
                        program, limitText(limit));
    }
    return base::fail("программа %s не завершилась за %s и остановлена вместе с запущенными ею программами", program,
                      limitText(limit));
  }
  if (finished.exitCode == 0) return {};
  return base::fail("программа %s завершилась с кодом %d", program, finished.exitCode);
}

// The folders the paths lie in, each once; letter case does not tell folders
// apart, as on Windows.
std::vector<std::string> distinctFolders(const std::vector<std::string>& paths) {
  std::vector<std::string> folders;
  std::vector<std::string> seen;
  for (const std::string& path : paths) {
    std::string folder = files::WindowsDir(path);
    std::string key = platform::upperCase(folder);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    folders.push_back(folder);
  }
  return folders;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) out += (out.empty() ? "" : ", ") + text;
  return out;
}

// What the administrator runs to take the place back: the entries of the
// others removed (inherited ones first made the place's own, since only
// those can be removed there) and the ownership handed to Administrators.
// A program's folder is fixed with what it holds.
std::string fixCommands(const platform::UntrustedPlace& place) {
  std::string quoted = "\"" + place.path + "\"";
  std::string tree = place.kind == platform::PlaceKind::Folder ? " /t" : "";
  std::vector<std::string> commands;
  if (place.noAccessList) commands.push_back("icacls " + quoted + " /reset" + tree);
  if (!place.writerSids.empty()) {
    std::string sids;
    for (const std::string& sid : place.writerSids) sids += " *" + sid;
    commands.push_back("icacls " + quoted + " /inheritance:d");
    commands.push_back("icacls " + quoted + " /remove:g" + sids + tree);
  }
  if (!place.owner.empty()) commands.push_back("icacls " + quoted + " /setowner *S-1-5-32-544" + tree);
  std::string out;
  for (const std::string& command : commands) out += (out.empty() ? "" : ", затем ") + command;
  return out;
}

// The refusal of a program whose file, folder or a folder above it others
// than the system and its administrators hold; whose names what is refused
// (the process name or the program's path).
std::string refusal(const platform::UntrustedPlace& place, const std::string& whose) {
  std::string what = place.kind == platform::PlaceKind::Program  ? "Файл " + place.path + " " + whose
                     : place.kind == platform::PlaceKind::Folder ? "Папка " + place.path + " " + whose
                                                                 : "Папка " + place.path + " над папкой " + whose;
  std::vector<std::string> reasons;
  if (place.noAccessList) reasons.push_back("нет списка доступа, изменять может любой");
  if (!place.writers.empty()) {
    std::string rights = place.kind == platform::PlaceKind::FolderAbove
                             ? "переименовать или подменить вложенные папки могут не только администраторы"
                             : "изменять могут не только администраторы";
    reasons.push_back(rights + " (" + joined(place.writers) + ")");
  }
  if (!place.owner.empty()) {
    reasons.push_back("владелец — " + place.owner + ", а не SYSTEM, Администраторы или TrustedInstaller");
  }
  std::string why;
  for (const std::string& reason : reasons) why += (why.empty() ? "" : "; ") + reason;
  return base::format(
      "%s: %s. Программы отсюда не запускаются. Исправьте от имени администратора: %s — или установите программу в "
      "C:\\Program Files",
      what, why, fixCommands(place));
}

// The one folder the running processes of that name lie in, when only the
// system and its administrators hold the program and the folders up to the
// drive's root; otherwise the reason not to trust it.
base::Result<std::string> trustedProcess(const std::string& processName, const std::vector<std::string>& paths) {
  // Any user can start a program of that name from a folder of their own;
  // the programs beside it would then run with this program's rights and be
  // handed its passwords.
  std::vector<std::string> folders = distinctFolders(paths);
  if (folders.size() > 1) {
    return base::fail("Процессы %s запущены из разных папок: %s. Неизвестно, какой из них настоящий; остановите лишние",
                      processName, joined(folders));
  }
  auto place = platform::untrustedPlace(paths.front());
  if (!place) {
    return base::fail("Не удалось проверить права на папку %s процесса %s: %s", folders.front(), processName,
                      place.error().text());
  }
  if (*place) return base::fail("%s", refusal(**place, "процесса " + processName));
  return folders.front();
}

}  // namespace

std::string MaskArgument(const std::string& arg, const std::vector<std::string>& secretKeys) {
  for (const std::string& key : secretKeys) {
    if (!key.empty() && arg.starts_with(key)) return key + std::string(kMask);
  }
  return arg;
}

std::string MaskSecrets(std::string text, std::vector<std::string> secrets) {
  std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMask.size())) {
      text.replace(at, secret.size(), kMask);
    }
  }
  return text;
}

std::string CommandLineEcho(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::string>& secretKeys) {
  std::string line = program;
  for (const std::string& arg : args) line += " " + MaskArgument(arg, secretKeys);
  return line;
}

ProgramRun RunProgram(const std::string& execPath, const std::vector<std::string>& args, const std::string& logPrefix,
                      const std::vector<std::string>& secretKeys) {
  std::string path = base::TrimSpace(execPath);
  std::string program = platform::findProgram(path);
  logger::LogOutput("Запуск программы " + path, logPrefix);
  printLine(CommandLineEcho(program.empty() ? path : program, args, secretKeys));
  if (program.empty()) return {"", base::fail("программа %s не найдена", path)};

  std::chrono::seconds limit = programTimeLimit();
  auto finished = platform::runProgram(program, args, limit);
  if (!finished) return {"", std::unexpected(finished.error())};
  return {finished->output, exitStatus(program, *finished, limit)};
}

base::Result<std::optional<std::string>> ProcessPath(const std::string& processName) {
  auto found = platform::runningProcessPaths(processName);
  if (!found) return base::fail("При поиске процесса %s произошла ошибка: %s", processName, found.error().text());
  if (found->empty()) return std::optional<std::string>();
  if (auto trusted = trustedProcess(processName, *found); !trusted) return base::fail(trusted.error());
  return std::optional<std::string>(found->front());
}

base::Error ProcessNotRunning(const std::string& processName) {
  return base::Error::make("процесс %s не запущен", processName);
}

base::Status RequireTrustedProgram(const std::string& program) {
  auto place = platform::untrustedPlace(program);
  if (!place) return base::fail("Не удалось проверить права на программу %s: %s", program, place.error().text());
  if (*place) return base::fail("%s", refusal(**place, "программы " + program));
  return {};
}

}  // namespace processes
