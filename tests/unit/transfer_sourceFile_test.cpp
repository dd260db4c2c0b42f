// A source file as it was opened: the look before an upload is completed
// sees a file that grew, shrank or was written in place (POSIX); on Windows
// no program can write it while it is open.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/text.hpp"
#include "lib/transfer/sourceFile.hpp"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Gives each test its own ten-byte file, last written an hour ago, and removes it afterwards.
class SourceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the file name, so tests run in parallel processes do not touch
    // each other's file.
    path_ = fs::temp_directory_path() /
            (std::string("tavrel-source-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The temporary stream is closed at the end of this statement. That must come before the time
    // is set, or the late write would replace it.
    std::ofstream(path_, std::ios::binary) << "0123456789";
    // An hour back, so that a write during the test gets a clearly different time even where file
    // times are coarse.
    fs::last_write_time(path_, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  std::string path() const { return base::pathText(path_); }

  fs::path path_;
};

TEST_F(SourceFileTest, UnchangedFileKeepsItsState) {
  auto source = transfer::OpenSourceFile(path());
  ASSERT_TRUE(source.has_value()) << source.error().text();
  EXPECT_EQ(source->path, path());
  EXPECT_EQ(source->opened.size, 10);
  std::ifstream(path_, std::ios::binary).get();  // reading changes nothing
  EXPECT_TRUE(transfer::CheckUnchanged(*source).has_value());
}

TEST_F(SourceFileTest, GrownOrShrunkFileIsNamedWithBothSizes) {
  if (kWindows) GTEST_SKIP() << "Windows keeps writers out while the file is open";
  auto source = transfer::OpenSourceFile(path());
  ASSERT_TRUE(source.has_value());
  std::ofstream(path_, std::ios::binary | std::ios::app) << "more";
  auto grown = transfer::CheckUnchanged(*source);
  ASSERT_FALSE(grown.has_value());
  EXPECT_EQ(grown.error().text(), "файл " + path() +
                                      " изменился во время загрузки (размер был 10 байт, стал 14): возможно, его "
                                      "ещё записывают");
  fs::resize_file(path_, 3);
  // Compared again with the state at opening, not with the previous check: the old size is still
  // 10, not 14.
  auto shrunk = transfer::CheckUnchanged(*source);
  ASSERT_FALSE(shrunk.has_value());
  EXPECT_NE(shrunk.error().text().find("(размер был 10 байт, стал 3)"), std::string::npos);
}

TEST_F(SourceFileTest, FileWrittenInPlaceIsSeenByItsTimeOfLastWrite) {
  if (kWindows) GTEST_SKIP() << "Windows keeps writers out while the file is open";
  auto source = transfer::OpenSourceFile(path());
  ASSERT_TRUE(source.has_value());
  {
    // Opening for both reading and writing does not truncate. Two bytes are overwritten in the
    // middle, so the size stays 10 and only the time of last write gives the change away.
    std::fstream file(path_, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(2);
    file << "XY";
  }
  auto changed = transfer::CheckUnchanged(*source);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().text(), "файл " + path() +
                                        " изменился во время загрузки (другое время последней записи): возможно, его "
                                        "ещё записывают");
}

TEST_F(SourceFileTest, WindowsKeepsWritersOutWhileTheFileIsOpen) {
  if (!kWindows) GTEST_SKIP() << "POSIX has no sharing modes";
  {
    auto source = transfer::OpenSourceFile(path());
    ASSERT_TRUE(source.has_value());
    std::ofstream writer(path_, std::ios::binary | std::ios::app);
    EXPECT_FALSE(writer.is_open());
    EXPECT_TRUE(transfer::CheckUnchanged(*source).has_value());
  }
  std::ofstream writer(path_, std::ios::binary | std::ios::app);
  EXPECT_TRUE(writer.is_open()) << "closed again, the file is open to writers";
}

TEST_F(SourceFileTest, MissingFileCannotBeOpened) {
  auto missing = transfer::OpenSourceFile(path() + ".missing");
  ASSERT_FALSE(missing.has_value());
  // Only the beginning is compared, because the reason after the colon is the system's own
  // wording.
  EXPECT_EQ(missing.error().text().rfind("open " + path() + ".missing: ", 0), 0u) << missing.error().text();
}

}  // namespace
