#include "tools/eventLog/eventLog.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

#include "base/format.hpp"
#include "base/text.hpp"
#include "tools/logger/logger.hpp"

namespace eventLog {

const std::string logPrefix = "[Журнал событий]";

namespace {

// The registry key as an administrator's command names it.
std::string keyName() { return "HKLM\\" + platform::kEventSourceKey; }

// text cut to at most limit bytes at the end of a UTF-8 character, with "…"
// (three bytes) in place of what is left out.
std::string cut(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  const std::string more = "…";
  std::size_t end = limit - more.size();
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + more;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// An error line for what could not be done, under the section's prefix.
void reportProblem(const base::Error& error) { logger::ReportProblem(error.text(), logPrefix); }

void prepareSource(bool lookedAgain = false);

// Registers the missing source with program as its message file.
void registerSource(const std::string& program, bool lookedAgain) {
  auto registered = platform::registerEventSource(program);
  if (!registered) {
    reportProblem(
        base::Error::wrap(registered.error(), "Не удалось зарегистрировать источник tavrel журнала событий: %w"));
    return;
  }
  switch (*registered) {
    case platform::Registration::Done: logger::LogOutput(RegisteredLine(program), logPrefix); return;
    case platform::Registration::NoRights: reportProblem(base::Error(NoRightsProblem(program))); return;
    // Registered by someone else since the look: weighed as found.
    case platform::Registration::Existing:
      if (!lookedAgain) prepareSource(true);
      return;
  }
}

// Makes the source ready where it is missing; an error line when it cannot
// be, which leaves the event to be written all the same: Windows files it
// under the Application log, only without the text Event Viewer would find.
void prepareSource(bool lookedAgain) {
  auto source = platform::lookUpEventSource();
  if (!source) {
    reportProblem(
        base::Error::wrap(source.error(), "Не удалось проверить регистрацию источника tavrel журнала событий: %w"));
    return;
  }
  using State = platform::EventSource::State;
  if (source->state == State::NotNeeded || source->state == State::ThisProgram) return;
  // The message file is what Event Viewer and the event log service open,
  // as administrators, for every event of the source: whoever may change it
  // chooses what they read. Nor does the fix for a registration of another
  // file point it at such a program.
  const std::string program = platform::programPath();
  auto place = platform::untrustedPlace(program);
  if (!place) {
    reportProblem(base::Error::wrap(place.error(), "Не удалось проверить права на программу %s: %w", program));
  } else if (*place) {
    reportProblem(base::Error(UntrustedProblem(program, **place)));
  } else if (source->state == State::OtherFile) {
    reportProblem(base::Error(OtherFileProblem(source->messageFile, program)));
  } else {
    registerSource(program, lookedAgain);
  }
}

}  // namespace

platform::SystemEvent EventOf(const RunEnd& end) {
  std::string text =
      end.exitCode == 0
          ? base::format("Команда %s выполнена успешно, код возврата 0; рабочая папка %s", end.command, end.workFolder)
          : base::format("Команда %s завершилась ошибкой, код возврата %d; рабочая папка %s; ошибка: %s", end.command,
                         end.exitCode, end.workFolder, end.errorLine);
  // The error line comes with the passwords of its addresses hidden; as in
  // the logs, a text that quotes one unforeseen is covered too.
  text = cut(base::HideURLPasswords(text), kMaxText);
  if (end.exitCode == 0) return {kSucceeded, platform::EventKind::Information, text};
  return {kFailed, platform::EventKind::Error, text};
}

std::string OtherFileProblem(const std::string& registeredFile, const std::string& program) {
  std::string registered =
      registeredFile.empty() ? "без файла сообщений" : base::format("с файлом сообщений %s", registeredFile);
  return base::format(
      "Источник tavrel журнала событий Application зарегистрирован %s, а не %s. Регистрация оставлена как есть: её "
      "мог сделать администратор для другой программы, и Просмотр событий берёт тексты событий оттуда. Если "
      "источник принадлежит этой программе, исправьте от имени администратора: reg add \"%s\" /v EventMessageFile "
      "/t REG_EXPAND_SZ /d \"%s\" /f",
      registered, program, keyName(), program);
}

std::string NoRightsProblem(const std::string& program) {
  return base::format(
      "Источник tavrel не зарегистрирован в журнале событий Application, а зарегистрировать его может только "
      "администратор: события записываются, но Просмотр событий показывает их без текста («Не найдено описание "
      "для идентификатора события»). Запустите \"%s\" с --event-log один раз от имени администратора",
      program);
}

std::string UntrustedProblem(const std::string& program, const platform::UntrustedPlace& place) {
  std::string who = place.noAccessList ? "у неё нет списка доступа" : joined(place.writers);
  if (!place.owner.empty()) who += (who.empty() ? "" : "; ") + base::format("владелец — %s", place.owner);
  return base::format(
      "Источник tavrel журнала событий не регистрируется на программу %s: её могут изменить не только "
      "администраторы (%s: %s), а Просмотр событий брал бы из неё тексты событий. Установите программу в "
      "C:\\Program Files и запускайте её оттуда",
      program, place.path, who);
}

std::string RegisteredLine(const std::string& program) {
  return base::format("Источник tavrel зарегистрирован в журнале событий Application, файл сообщений %s", program);
}

void Tell(const std::string& command, int exitCode, const std::string& errorLine) {
  std::error_code ec;
  std::string folder = base::pathText(std::filesystem::current_path(ec));
  prepareSource();
  if (auto written = platform::writeSystemEvent(EventOf({command, exitCode, errorLine, folder})); !written) {
    reportProblem(base::Error::wrap(written.error(), "Не удалось записать итог запуска в журнал событий: %w"));
  }
}

}  // namespace eventLog
