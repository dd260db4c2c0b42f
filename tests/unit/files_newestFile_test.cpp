#include "tools/files/files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/text.hpp"
#include "tempTree.hpp"

namespace {

namespace fs = std::filesystem;
using testing_tree::TempTree;

// A file's modification time in whole seconds since 1970, as the standard
// library reads it.
std::int64_t secondsOf(const std::string& path) {
  auto sys = fs::file_time_type::clock::to_sys(fs::last_write_time(base::toPath(path)));
  return std::chrono::floor<std::chrono::seconds>(sys).time_since_epoch().count();
}

TEST_F(TempTree, LatestFilePrefersNewestAtAnyDepth) {
  file("top.bak", -100);
  std::string deep = file("a/b/deep.bak", -10);
  file("z.bak", -50);
  auto latest = files::GetLatestFile(root());
  ASSERT_TRUE(latest) << latest.error().text();
  EXPECT_EQ(latest->path, base::ReplacePathSeparator(deep));
  EXPECT_EQ(latest->modifiedSeconds, secondsOf(deep));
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
  EXPECT_EQ(latest->path, base::ReplacePathSeparator(native("a/x.bak")));
  // Whole seconds: the later milliseconds of c.bak count for nothing.
  EXPECT_EQ(latest->modifiedSeconds,
            std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::to_sys(sameSecond))
                .time_since_epoch()
                .count());
}

TEST_F(TempTree, LatestFileEdgeCases) {
  fs::create_directories(root_ / "empty" / "sub");
  auto none = files::GetLatestFile(base::pathText(root_ / "empty"));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->path, "");
  EXPECT_EQ(none->modifiedSeconds, 0);

  EXPECT_FALSE(files::GetLatestFile(base::pathText(root_ / "missing")));

  std::string single = file("single.bak");
  auto alone = files::GetLatestFile(single);
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->path, single);
  EXPECT_EQ(alone->modifiedSeconds, secondsOf(single));

  std::string old = file("old/1969.bak");
  fs::last_write_time(root_ / "old" / "1969.bak", fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{}));
  auto before1970 = files::GetLatestFile(base::pathText(root_ / "old"));
  ASSERT_TRUE(before1970);
  EXPECT_EQ(before1970->path, "");
  (void)old;
}

TEST_F(TempTree, LatestFileCleansTheFolderPath) {
  std::string f = file("dir/base.bak");
  auto latest = files::GetLatestFile(root() + "/dir//");
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->path, base::ReplacePathSeparator(f));
}

TEST_F(TempTree, FileModifiedSecondsReadsAsTheWalkDoes) {
  std::string old = file("a/old.bak", -3 * 86400);
  auto modified = files::FileModifiedSeconds(old);
  ASSERT_TRUE(modified) << modified.error().text();
  EXPECT_EQ(*modified, secondsOf(old));
  EXPECT_EQ(*modified, files::GetLatestFile(native("a")).value().modifiedSeconds);
  // A folder or a missing path is no file to date.
  EXPECT_FALSE(files::FileModifiedSeconds(native("a")));
  EXPECT_FALSE(files::FileModifiedSeconds(native("missing.bak")));
}

}  // namespace
