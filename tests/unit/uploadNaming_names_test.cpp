#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "tools/uploadNaming/uploadNaming.hpp"

namespace {

TEST(UploadNaming, Table) {
  struct Case {
    const char* file;
    const char* postfix;
    bool files;
    bool dirs;
    const char* name;
  };
  const Case cases[] = {
      {"D:\\bk\\DB1\\DB1_0101.bak", "latest", false, true, "DB1_latest.bak"},
      {"D:\\bk\\DB1\\DB1_0101.bak", "latest", true, false, "DB1_0101_latest.bak"},
      {"D:\\bk\\DB1\\DB1_0101.bak", "latest", true, true, "DB1_latest.bak"},
      {"D:\\bk\\DB1\\DB1_0101.bak", "", true, false, "DB1_0101.bak"},
      {"D:\\bk\\DB1\\DB1_0101.bak", "", false, true, "DB1.bak"},
      {"D:\\bk\\backup.tar.gz", "latest", true, false, "backup.tar_latest.gz"},
      {"D:\\bk\\dump", "latest", true, false, "dump_latest"},
      {"D:\\bk.d\\dump", "latest", true, false, "dump_latest"},
      {"/srv/bk/Бухгалтерия 2024/base 1.bak", "latest", false, true, "Бухгалтерия 2024_latest.bak"},
      {"D:\\bk\\DB1\\sub\\deep\\x.bak", "latest", false, true, "deep_latest.bak"},
      {"x.bak", "latest", true, false, "x_latest.bak"},
      {"x.bak", "latest", false, false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uploadNaming::UploadFileName(c.file, c.postfix, c.files, c.dirs), c.name) << c.file << " " << c.postfix;
  }
}

TEST(UploadNaming, SplitListKeepsPartsUntrimmedAndSkipsBlankOnes) {
  using List = std::vector<std::string>;
  EXPECT_EQ(uploadNaming::SplitList(""), List{});
  EXPECT_EQ(uploadNaming::SplitList("a"), List{"a"});
  EXPECT_EQ(uploadNaming::SplitList("a, b"), (List{"a", " b"}));
  EXPECT_EQ(uploadNaming::SplitList(",a,, ,\t,b,"), (List{"a", "b"}));
}

TEST(UploadNaming, TwoFilesOfOneRemoteNameAreRefused) {
  using Names = std::vector<uploadNaming::RemoteName>;
  // Names that differ in case only are two objects on the server.
  EXPECT_TRUE(uploadNaming::CheckDistinctRemoteNames(Names{{"a/x.bak", "d/X.bak", "X"}, {"b/x.bak", "d/x.bak", "x"}}));
  // One file given twice leaves it whole on the server.
  EXPECT_TRUE(uploadNaming::CheckDistinctRemoteNames(Names{{"a/x.bak", "d/x", "u"}, {"a/x.bak", "d/x", "u"}}));
  auto clash = uploadNaming::CheckDistinctRemoteNames(
      Names{{"a/1.bak", "d/A", "A"}, {"b/2.bak", "d/B", "B"}, {"c/3.bak", "d/A", "https://h/d/A"}});
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().text(),
            "Файлы a/1.bak и c/3.bak получили бы на сервере одно имя https://h/d/A; переименуйте папку или файл");
}

TEST(UploadNaming, Blank) {
  EXPECT_TRUE(base::IsBlank(""));
  EXPECT_TRUE(base::IsBlank(" \t\n"));
  EXPECT_FALSE(base::IsBlank(" a "));
}

}  // namespace
