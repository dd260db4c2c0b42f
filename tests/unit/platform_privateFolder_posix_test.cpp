// The folder of one run's own is open to its owner alone (POSIX systems).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "base/text.hpp"
#include "platform/privateFolder.hpp"

namespace {

namespace fs = std::filesystem;

TEST(PrivateFolderPosix, ModeIs0700) {
  fs::path parent = fs::temp_directory_path() / "tavrel-private-mode";
  fs::remove_all(parent);
  fs::create_directories(parent);
  auto made = platform::createPrivateFolder(base::pathText(parent));
  ASSERT_TRUE(made) << made.error().text();
  struct stat info{};
  ASSERT_EQ(::lstat(made->c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(info.st_uid, ::geteuid());
  fs::remove_all(parent);
}

}  // namespace
