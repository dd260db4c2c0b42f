#include "tools/files/files.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "tempTree.hpp"

namespace {

using testing_tree::TempTree;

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
  EXPECT_TRUE(unread.error().text().starts_with("Ошибка открытия файла: open " + missing + ": "))
      << unread.error().text();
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

}  // namespace
