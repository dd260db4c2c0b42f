#include "tools/files/files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/text.hpp"
#include "tempTree.hpp"

namespace {

namespace fs = std::filesystem;
using testing_tree::TempTree;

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

}  // namespace
