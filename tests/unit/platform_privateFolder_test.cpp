// The folder of one run's own: a fresh random name every time, and never an
// existing name taken over.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "base/text.hpp"
#include "platform/privateFolder.hpp"

namespace {

namespace fs = std::filesystem;

class PrivateFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_ = fs::temp_directory_path() /
              (std::string("tavrel-private-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(parent_);
    fs::create_directories(parent_);
  }
  void TearDown() override { fs::remove_all(parent_); }
  std::string parent() const { return base::pathText(parent_); }
  fs::path parent_;
};

TEST_F(PrivateFolder, CreatesAFreshRandomlyNamedFolderInTheParent) {
  auto first = platform::createPrivateFolder(parent());
  auto second = platform::createPrivateFolder(parent());
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(second) << second.error().text();
  fs::path path = base::toPath(*first);
  EXPECT_EQ(path.parent_path(), parent_);
  EXPECT_TRUE(std::regex_match(base::pathText(path.filename()), std::regex("tavrel-[0-9a-f]{16}"))) << *first;
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_TRUE(fs::is_empty(path));
  EXPECT_NE(*first, *second);
}

TEST_F(PrivateFolder, RefusesAnExistingNameAndLeavesItAlone) {
  // What someone else prepared under the name, a folder with their files in
  // it or a file, stays as it was and is not handed out as the run's own.
  fs::create_directory(parent_ / "prepared");
  std::ofstream(parent_ / "prepared" / "onec.log") << "успешно завершено";
  std::ofstream(parent_ / "file") << "x";
  for (const char* name : {"prepared", "file"}) {
    std::string path = base::pathText(parent_ / name);
    auto made = platform::makePrivateFolder(path);
    ASSERT_FALSE(made) << name;
    EXPECT_NE(made.error().text().find(path), std::string::npos) << made.error().text();
  }
  EXPECT_TRUE(fs::is_regular_file(parent_ / "prepared" / "onec.log"));
  EXPECT_TRUE(fs::is_regular_file(parent_ / "file"));
}

TEST_F(PrivateFolder, MissingParentIsAnErrorNamingThePath) {
  std::string missing = base::pathText(parent_ / "missing");
  auto made = platform::createPrivateFolder(missing);
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().text().find(missing), std::string::npos) << made.error().text();
}

}  // namespace
