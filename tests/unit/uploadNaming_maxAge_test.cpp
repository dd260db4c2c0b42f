#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/uploadNaming/uploadNaming.hpp"

namespace {

using namespace std::chrono_literals;
using uploadNaming::Dated;

constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kHour = 3600;

// (entries in the order of the upload, the error line; empty: passes), all
// against --max-age 36h at kNow.
TEST(UploadNamingMaxAge, Table) {
  struct Case {
    const char* name;
    std::vector<Dated> entries;
    std::string error;
  };
  const std::string stale =
      "В папке D:\\Backup самый новый файл D:\\Backup\\base.bak изменён 3 дня 4 часа назад, "
      "больше --max-age 36h";
  const Case cases[] = {
      {"fresh", {{"D:\\Backup", "D:\\Backup\\base.bak", kNow - 2 * kHour}}, ""},
      {"exactly at the limit", {{"D:\\Backup", "D:\\Backup\\base.bak", kNow - 36 * kHour}}, ""},
      {"a second past the limit",
       {{"D:\\Backup", "D:\\Backup\\base.bak", kNow - 36 * kHour - 1}},
       "В папке D:\\Backup самый новый файл D:\\Backup\\base.bak изменён 1 день 12 часов назад, больше --max-age 36h"},
      {"old", {{"D:\\Backup", "D:\\Backup\\base.bak", kNow - (3 * 24 + 4) * kHour - 59}}, stale},
      {"a time ahead of the clock", {{"D:\\Backup", "D:\\Backup\\base.bak", kNow + 48 * kHour}}, ""},
      {"empty folder", {{"D:\\Backup", "", 0}}, "В папке D:\\Backup нет ни одного файла, а задан --max-age 36h"},
      {"stale file",
       {{"", "D:\\x.bak", kNow - 40 * kHour - 5 * 60}},
       "Файл D:\\x.bak изменён 1 день 16 часов назад, больше --max-age 36h"},
      {"a file that cannot be examined is left to the send", {{"", "D:\\missing.bak", std::nullopt}}, ""},
      // The first stale entry stops the check; what is fresh before it does not help.
      {"second of several folders stale",
       {{"", "D:\\x.bak", kNow - 60},
        {"D:\\Buh", "D:\\Buh\\b.bak", kNow},
        {"D:\\Backup", "D:\\Backup\\base.bak", kNow - (3 * 24 + 4) * kHour},
        {"D:\\Zup", "", 0}},
       stale},
      {"nothing to check", {}, ""},
  };
  for (const Case& c : cases) {
    auto checked = uploadNaming::CheckMaxAge(c.entries, "36h", 36h, kNow);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().text();
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().text(), c.error) << c.name;
    }
  }
}

// The limit is shown as it was given, a bare number of hours included.
TEST(UploadNamingMaxAge, LimitShownAsGiven) {
  auto checked = uploadNaming::CheckMaxAge({{"/srv/bk", "/srv/bk/a.bak", kNow - 3 * kHour}}, "2", 2h, kNow);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text(),
            "В папке /srv/bk самый новый файл /srv/bk/a.bak изменён 3 часа назад, больше --max-age 2");
}

}  // namespace
