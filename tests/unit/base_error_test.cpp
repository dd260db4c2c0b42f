#include <gtest/gtest.h>

#include "base/error.hpp"

namespace {

using base::Error;

TEST(ErrorChain, PrintsOutermostFirstWithCauseInPlace) {
  Error inner("connection refused");
  Error middle = Error::wrap(inner, "Не удалось зайти с помощью approle метода: %w");
  Error outer = Error::wrap(middle, "Невозможно установить соединение с vault: %w");
  EXPECT_EQ(outer.text(),
            "Невозможно установить соединение с vault: Не удалось зайти с помощью approle метода: connection refused");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->cause()->text(), "connection refused");
}

TEST(ErrorChain, CauseInTheMiddleOfTheSentence) {
  Error e = Error::wrap(Error("timeout"), "Не удалось загрузить файл по адресу %s Ошибка: %w!", "http://h/f");
  EXPECT_EQ(e.text(), "Не удалось загрузить файл по адресу http://h/f Ошибка: timeout!");
}

TEST(ErrorChain, CauseTextHoldingPlaceholdersIsNotReformatted) {
  Error e = Error::wrap(Error("100%s %w %d"), "outer %s: %w", "a%w");
  EXPECT_EQ(e.text(), "outer a%w: 100%s %w %d");
}

// An error that leaves the logs alone keeps that way through the sentences
// wrapped around it, and its report shows it without them; an error line
// shows the whole chain.
TEST(ErrorChain, ReportWaySurvivesWrappingAndShowsTheMarkedText) {
  Error marked = Error::wrap(Error("gethostname: failed"), "host: %w").reportedAs(base::Report::StandardOutput);
  Error outer = Error::wrap(Error::wrap(marked, "Ошибка создания базы: %w"), "outer %w");
  EXPECT_EQ(outer.report(), base::Report::StandardOutput);
  EXPECT_EQ(outer.reportedText(), "host: gethostname: failed");
  EXPECT_EQ(outer.text(), "outer Ошибка создания базы: host: gethostname: failed");

  Error line = Error::wrap(Error("cause"), "Ошибка: %w");
  EXPECT_EQ(line.report(), base::Report::ErrorLine);
  EXPECT_EQ(line.reportedText(), "Ошибка: cause");
}

TEST(Format, Verbs) {
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {base::format("Файл %s размером %d загружен", "a.bak", -1), "Файл a.bak размером -1 загружен"},
      {base::format("%d%%", 50), "50%"},
      {base::format("в файле %q: x", "C:\\cfg \"a\".yaml"), "в файле \"C:\\\\cfg \\\"a\\\".yaml\": x"},
      {base::format("%q", "a\tb\nc\x01\x7f"), "\"a\\tb\\nc\\x01\\x7f\""},
      {base::format("%q", "Папка"), "\"Папка\""},
      {base::format("%q", std::string("bad\xff")), "\"bad\\xff\""},
      {base::format("missing %s and %s", "one"), "missing one and %s"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
