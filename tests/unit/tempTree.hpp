#pragma once
// A fresh folder per test, removed afterwards, and files made in it with a
// chosen modification time.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/text.hpp"

namespace testing_tree {

class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            (std::string("tavrel-files-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Creates a file with the given modification time (seconds from now).
  std::string file(const std::string& relative, long secondsFromNow = 0, const std::string& content = "x") {
    std::filesystem::path path = root_ / base::toPath(relative);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    auto when = std::filesystem::file_time_type::clock::now() + std::chrono::seconds(secondsFromNow);
    std::filesystem::last_write_time(path, when);
    return base::pathText(path);
  }
  std::string root() const { return base::pathText(root_); }
  std::string native(const std::string& relative) const { return base::pathText(root_ / base::toPath(relative)); }

  std::filesystem::path root_;
};

}  // namespace testing_tree
