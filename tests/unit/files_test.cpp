#include "tools/files/files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/text.hpp"
#include "platform/replaceFile.hpp"
#include "platform/text.hpp"

namespace {

namespace fs = std::filesystem;

constexpr bool kWindows = fs::path::preferred_separator == '\\';

// A fresh folder per test, removed afterwards.
class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            (std::string("tavrel-files-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Creates a file with the given modification time (seconds from now).
  std::string file(const std::string& relative, long secondsFromNow = 0, const std::string& content = "x") {
    fs::path path = root_ / base::toPath(relative);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    auto when = fs::file_time_type::clock::now() + std::chrono::seconds(secondsFromNow);
    fs::last_write_time(path, when);
    return base::pathText(path);
  }
  std::string root() const { return base::pathText(root_); }
  std::string native(const std::string& relative) const { return base::pathText(root_ / base::toPath(relative)); }

  fs::path root_;
};

TEST(FileNameWithoutExt, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"base_2024.06.01.bak", "base_2024.06.01"},
      {"D:\\backup\\base.bak", "base"},
      {"archive", "archive"},
      {"D:\\dir.d\\file", "file"},
      {"name.", "name"},
      {".bak", "."},
      {"", "."},
      {"/srv/b/x.tar.gz", "x.tar"},
      {"\\\\", "\\"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(files::FileNameWithoutExt(in), out) << in;
}

TEST(JoinPath, RootsStayRoots) {
  // A root joined with a name must not become a network path (\\name) or
  // gain a doubled separator.
  const std::pair<const char*, const char*> windows[] = {
      {"\\", "\\name"},
      {"/", "/name"},
      {"E:\\", "E:\\name"},
      {"E:/", "E:/name"},
      {"E:", "E:name"},
      {"D:\\Backup", "D:\\Backup\\name"},
      {"D:\\Backup\\", "D:\\Backup\\name"},
      {"", "\\name"},
      {"rel", "rel\\name"},
  };
  const std::pair<const char*, const char*> posix[] = {
      {"/", "/name"},
      {"/srv/backup", "/srv/backup/name"},
      {"/srv/backup/", "/srv/backup/name"},
      {"", "/name"},
      {"rel", "rel/name"},
      {"E:", "E:/name"},
  };
  if (kWindows) {
    for (auto [folder, joined] : windows) EXPECT_EQ(base::JoinPath(folder, "name"), joined) << folder;
  } else {
    for (auto [folder, joined] : posix) EXPECT_EQ(base::JoinPath(folder, "name"), joined) << folder;
  }
}

TEST(UpperCase, EveryLetterTheSameWayOnEverySystem) {
  const std::pair<const char*, const char*> cases[] = {
      {"srv-1c", "SRV-1C"},   {"сервер-бухгалтерия", "СЕРВЕР-БУХГАЛТЕРИЯ"},
      {"ёлка-Ї", "ЁЛКА-Ї"},   {"straße", "STRAßE"},  // no one-letter upper case: unchanged
      {"АБВ-123", "АБВ-123"}, {"", ""},
  };
  for (auto [text, upper] : cases) EXPECT_EQ(platform::upperCase(text), upper) << text;
  // Bytes that are not UTF-8 stay; the ASCII letters around them are upper-cased.
  EXPECT_EQ(platform::upperCase("a\xFF"
                                "b"),
            "A\xFF"
            "B");
}

TEST(TrimSpace, AsciiAndUnicodeSpaces) {
  EXPECT_EQ(base::TrimSpace(" \t\r\n a b \n"), "a b");
  EXPECT_EQ(base::TrimSpace("\u00A0\u3000текст\u2028"), "текст");
  EXPECT_EQ(base::TrimSpace("\xEF\xBB\xBF"
                            "bom "),
            "\xEF\xBB\xBF"
            "bom");
  EXPECT_EQ(base::TrimSpace("   "), "");
}

TEST_F(TempTree, LatestFilePrefersNewestAtAnyDepth) {
  file("top.bak", -100);
  std::string deep = file("a/b/deep.bak", -10);
  file("z.bak", -50);
  auto latest = files::GetLatestFile(root());
  ASSERT_TRUE(latest) << latest.error().text();
  EXPECT_EQ(*latest, base::ReplacePathSeparator(deep));
}

TEST_F(TempTree, LatestFileSameSecondFirstInWalkOrderWins) {
  auto now = fs::file_time_type::clock::now();
  auto sameSecond = std::chrono::time_point_cast<std::chrono::seconds>(now) - std::chrono::seconds(5);
  for (const char* name : {"b.bak", "a/x.bak", "c.bak"}) {
    file(name);
    fs::last_write_time(root_ / name, sameSecond + std::chrono::milliseconds(name[0] == 'c' ? 900 : 100));
  }
  auto latest = files::GetLatestFile(root());
  ASSERT_TRUE(latest);
  EXPECT_EQ(*latest, base::ReplacePathSeparator(native("a/x.bak")));
}

TEST_F(TempTree, LatestFileEdgeCases) {
  fs::create_directories(root_ / "empty" / "sub");
  auto none = files::GetLatestFile(base::pathText(root_ / "empty"));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");

  EXPECT_FALSE(files::GetLatestFile(base::pathText(root_ / "missing")));

  std::string single = file("single.bak");
  EXPECT_EQ(files::GetLatestFile(single).value_or("?"), single);

  std::string old = file("old/1969.bak");
  fs::last_write_time(root_ / "old" / "1969.bak", fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{}));
  EXPECT_EQ(files::GetLatestFile(base::pathText(root_ / "old")).value_or("?"), "");
  (void)old;
}

TEST_F(TempTree, LatestFileCleansTheFolderPath) {
  std::string f = file("dir/base.bak");
  auto latest = files::GetLatestFile(root() + "/dir//");
  ASSERT_TRUE(latest);
  EXPECT_EQ(*latest, base::ReplacePathSeparator(f));
}

TEST_F(TempTree, FindAfterStringInTextFile) {
  std::string conf = file("httpd.conf", 0,
                          "# DocumentRoot \"commented\"\n"
                          "Define SRVROOT \"c:/Apache24\"\r\n"
                          "    DocumentRoot \"${SRVROOT}/htdocs\"\n"
                          "DocumentRoot \"second\"\n");
  EXPECT_EQ(files::FindAfterStringInTextFile(conf, "DocumentRoot ").value(), "\"${SRVROOT}/htdocs\"");
  EXPECT_EQ(files::FindAfterStringInTextFile(conf, "Define SRVROOT").value(), " \"c:/Apache24\"");
  EXPECT_EQ(files::FindAfterStringInTextFile(conf, "").value(), "# DocumentRoot \"commented\"");
  EXPECT_EQ(files::FindAfterStringInTextFile(conf, "Listen").value(), "");

  std::string longLine = file("long.conf", 0, std::string(64 * 1024, 'x') + "\nKey value\n");
  EXPECT_EQ(files::FindAfterStringInTextFile(longLine, "Key").value(), "");
  std::string justFits = file("fits.conf", 0, std::string(64 * 1024 - 1, 'x') + "\nKey value\n");
  EXPECT_EQ(files::FindAfterStringInTextFile(justFits, "Key").value(), " value");

  std::string missing = base::JoinPath(root(), "absent.conf");
  auto unread = files::FindAfterStringInTextFile(missing, "Key");
  ASSERT_FALSE(unread);
  EXPECT_TRUE(unread.error().text().starts_with("Ошибка открытия файла: open " + missing + ": ")) << unread.error().text();
}

TEST_F(TempTree, ExistenceContentAndSize) {
  EXPECT_FALSE(files::PathExist("   "));
  EXPECT_FALSE(files::PathExist(base::pathText(root_ / "nope")));
  std::string blank = file("blank.txt", 0, "  \r\n\t\n");
  EXPECT_TRUE(files::PathExist(" " + blank + " ").value_or(false));
  EXPECT_EQ(files::GetFileContent(blank).value_or("?"), "");
  EXPECT_EQ(files::GetFileSize(blank).value_or(-1), 6);
  EXPECT_FALSE(files::GetFileSize(base::pathText(root_ / "nope")));
  std::string cyrillic = file("Папка с пробелом/файл.bak", 0, "данные");
  EXPECT_EQ(files::GetFileContent(cyrillic).value_or("?"), "данные");
}

// The download's last steps: a new file written, flushed to the disk and put
// over the target, whose folder is flushed after (Cyrillic names included).
TEST_F(TempTree, NewFileFlushedAndPutInPlace) {
  std::string target = file("Загрузки/база.bak", 0, "older and longer");
  std::string part = native("Загрузки/.часть");
  auto created = platform::createNewFile(part);
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_FALSE(platform::createNewFile(part)) << "an existing file is never taken over";
  ASSERT_GE(std::fputs("новое", *created), 0);
  ASSERT_EQ(std::fflush(*created), 0);
  auto flushed = platform::flushToDisk(*created);
  EXPECT_TRUE(flushed) << flushed.error().text();
  std::fclose(*created);
  auto replaced = platform::replaceFile(part, target);
  ASSERT_TRUE(replaced) << replaced.error().text();
  EXPECT_EQ(files::GetFileContent(target).value_or("?"), "новое");
  EXPECT_FALSE(files::PathExist(part).has_value()) << "the new file is gone from its own name";
  EXPECT_FALSE(platform::replaceFile(part, target));
}

}  // namespace
