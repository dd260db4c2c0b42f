#include "platform/replaceFile.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/files.hpp"
#include "tempTree.hpp"
#include "tools/files/files.hpp"

namespace {

using testing_tree::TempTree;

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
