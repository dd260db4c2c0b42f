// A report whose bytes do not reach the disk: the earlier report stays
// whole. The process's file size limit (RLIMIT_FSIZE) stands for a full
// disk: a write past it fails with EFBIG, as one on a full disk fails with
// ENOSPC.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "platform/files.hpp"
#include "tempTree.hpp"
#include "tools/runReport/runReport.hpp"

namespace {

using testing_tree::TempTree;

constexpr rlim_t kLimit = 1 << 20;

// The limit for the scope; a write past it fails instead of raising
// SIGXFSZ, which would end the test program.
class FileSizeLimit {
 public:
  FileSizeLimit() {
    getrlimit(RLIMIT_FSIZE, &before_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower{kLimit, before_.rlim_max};
    set_ = setrlimit(RLIMIT_FSIZE, &lower) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool set() const { return set_; }

 private:
  rlimit before_{};
  void (*previous_)(int) = nullptr;
  bool set_ = false;
};

TEST_F(TempTree, AnEarlierReportStaysWholeWhenTheNewOneCannotBeWritten) {
  std::string report = file("reports/ночь.json", 0, "{\"earlier\": true}\n");
  std::string failure;
  {
    FileSizeLimit limit;
    ASSERT_TRUE(limit.set());
    auto replaced = runReport::ReplaceWithText(report, std::string(2 * kLimit, 'x'));
    ASSERT_FALSE(replaced);
    failure = replaced.error().text();
  }
  EXPECT_TRUE(failure.starts_with("write " + native("reports/.ночь.json.")) && failure.ends_with("File too large"))
      << failure;
  EXPECT_EQ(platform::ReadWholeFile(report).value_or("?"), "{\"earlier\": true}\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(native("reports")), {}), 1) << "the new file is removed";
}

}  // namespace
