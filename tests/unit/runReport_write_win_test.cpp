// A report that cannot take its file's place: the earlier report stays
// whole. A reader that holds the earlier report open without letting it be
// deleted or renamed over (a monitoring agent that opens files so) makes
// the rename fail.

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/files.hpp"
#include "platform/text_win.hpp"
#include "tempTree.hpp"
#include "tools/runReport/runReport.hpp"

namespace {

using testing_tree::TempTree;

TEST_F(TempTree, AnEarlierReportStaysWholeWhenTheNewOneCannotTakeItsPlace) {
  std::string report = file("reports/ночь.json", 0, "{\"earlier\": true}\n");
  HANDLE reader = CreateFileW(platform::toWide(report).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  auto replaced = runReport::ReplaceWithText(report, "{\"new\": true}\n");
  CloseHandle(reader);
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(replaced.error().text().starts_with("rename ")) << replaced.error().text();
  EXPECT_EQ(platform::ReadWholeFile(report).value_or("?"), "{\"earlier\": true}\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(native("reports")), {}), 1) << "the new file is removed";
}

}  // namespace
