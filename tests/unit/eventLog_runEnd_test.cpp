#include "tools/eventLog/eventLog.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::EventKind;

const char* const kFolder = "C:\\ProgramData\\tavrel\\jobs\\nextcloud";

TEST(EventOf, SuccessAndFailureTellTheCommandFolderAndErrorLine) {
  struct Case {
    eventLog::RunEnd end;
    unsigned id;
    EventKind kind;
    std::string text;
  };
  const Case cases[] = {
      {{"nextcloud upload", 0, "", kFolder},
       1,
       EventKind::Information,
       "Команда nextcloud upload выполнена успешно, код возврата 0; рабочая папка "
       "C:\\ProgramData\\tavrel\\jobs\\nextcloud"},
      // A command path without a handler ends with 0 as well.
      {{"vault nextcloud-secrets", 0, "", "/srv/jobs"},
       1,
       EventKind::Information,
       "Команда vault nextcloud-secrets выполнена успешно, код возврата 0; рабочая папка /srv/jobs"},
      {{"s-3 upload", 1, "Ошибка: 100% диска занято, %s %w", kFolder},
       2,
       EventKind::Error,
       "Команда s-3 upload завершилась ошибкой, код возврата 1; рабочая папка "
       "C:\\ProgramData\\tavrel\\jobs\\nextcloud; ошибка: Ошибка: 100% диска занято, %s %w"},
      // A password quoted unforeseen is hidden, as in every line of the logs.
      {{"nextcloud download", 1, "сервер ответил: https://backup:Night-s3cret@cloud.example.ru/x", "/srv/jobs"},
       2,
       EventKind::Error,
       "Команда nextcloud download завершилась ошибкой, код возврата 1; рабочая папка /srv/jobs; ошибка: сервер "
       "ответил: https://backup:********@cloud.example.ru/x"},
  };
  for (const Case& c : cases) {
    platform::SystemEvent event = eventLog::EventOf(c.end);
    EXPECT_EQ(event.id, c.id) << c.text;
    EXPECT_EQ(event.kind, c.kind) << c.text;
    EXPECT_EQ(event.text, c.text);
  }
}

// Whether text is whole UTF-8: no character cut in two.
bool wholeUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

TEST(EventOf, ALongErrorLineIsCutAtACharacterEnd) {
  // Cyrillic letters take two bytes; the offsets move the cut across both
  // bytes of a letter.
  for (const std::string& filler : {std::string("ж"), std::string("a") + "ж", std::string("aa") + "ж"}) {
    std::string line;
    while (line.size() < 2 * eventLog::kMaxText) line += filler;
    platform::SystemEvent event = eventLog::EventOf({"sql exec-query", 1, line, kFolder});
    EXPECT_LE(event.text.size(), eventLog::kMaxText) << filler;
    EXPECT_GT(event.text.size(), eventLog::kMaxText - 8) << filler;
    EXPECT_TRUE(wholeUtf8(event.text)) << filler;
    EXPECT_TRUE(event.text.ends_with("…")) << filler;
    EXPECT_TRUE(event.text.starts_with("Команда sql exec-query завершилась ошибкой")) << filler;
  }
  std::string fits(eventLog::kMaxText - 200, 'x');
  EXPECT_TRUE(eventLog::EventOf({"sql exec-query", 1, fits, kFolder}).text.ends_with(fits));
}

const char* const kProgram = "C:\\Program Files\\tavrel\\tavrel.exe";

TEST(SourceProblems, SayWhyAndHowToFix) {
  EXPECT_EQ(eventLog::NoRightsProblem(kProgram),
            "Источник tavrel не зарегистрирован в журнале событий Application, а зарегистрировать его может только "
            "администратор: события записываются, но Просмотр событий показывает их без текста («Не найдено "
            "описание для идентификатора события»). Запустите \"C:\\Program Files\\tavrel\\tavrel.exe\" с "
            "--event-log один раз от имени администратора");
  EXPECT_EQ(eventLog::OtherFileProblem("%ProgramFiles%\\tavrel\\tavrel.exe", kProgram),
            "Источник tavrel журнала событий Application зарегистрирован с файлом сообщений "
            "%ProgramFiles%\\tavrel\\tavrel.exe, а не C:\\Program Files\\tavrel\\tavrel.exe. Регистрация "
            "оставлена как есть: её мог сделать администратор для другой программы, и Просмотр событий берёт "
            "тексты событий оттуда. Если источник принадлежит этой программе, исправьте от имени администратора: reg "
            "add \"HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\tavrel\" /v EventMessageFile /t "
            "REG_EXPAND_SZ /d \"C:\\Program Files\\tavrel\\tavrel.exe\" /f");
  EXPECT_NE(eventLog::OtherFileProblem("", kProgram).find("зарегистрирован без файла сообщений, а не"),
            std::string::npos);
  EXPECT_EQ(eventLog::RegisteredLine(kProgram),
            "Источник tavrel зарегистрирован в журнале событий Application, файл сообщений "
            "C:\\Program Files\\tavrel\\tavrel.exe");
}

TEST(SourceProblems, AProgramOthersMayChangeIsNamedWithWhoMay) {
  const std::string program = "C:\\Users\\admin\\Downloads\\tavrel.exe";
  const std::string lead =
      "Источник tavrel журнала событий не регистрируется на программу C:\\Users\\admin\\Downloads\\tavrel.exe: её "
      "могут изменить не только администраторы (";
  const std::string tail =
      "), а Просмотр событий брал бы из неё тексты событий. Установите программу в C:\\Program Files и запускайте "
      "её оттуда";
  struct Case {
    platform::UntrustedPlace place;
    std::string who;
  };
  const Case cases[] = {
      {{"C:\\Users\\admin\\Downloads",
        platform::PlaceKind::Folder,
        {"Users (S-1-5-32-545)", "Everyone (S-1-1-0)"},
        {"S-1-5-32-545", "S-1-1-0"},
        "",
        false},
       "C:\\Users\\admin\\Downloads: Users (S-1-5-32-545), Everyone (S-1-1-0)"},
      {{program, platform::PlaceKind::Program, {}, {}, "admin (S-1-5-21-1-2-3-1001)", false},
       program + ": владелец — admin (S-1-5-21-1-2-3-1001)"},
      {{"C:\\Users", platform::PlaceKind::FolderAbove, {}, {}, "", true}, "C:\\Users: у неё нет списка доступа"},
  };
  for (const Case& c : cases) EXPECT_EQ(eventLog::UntrustedProblem(program, c.place), lead + c.who + tail);
}

}  // namespace
