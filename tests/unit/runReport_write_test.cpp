// The report put in its file's place in one step: whole or not at all, and
// nothing of a failed write left beside it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "platform/files.hpp"
#include "tempTree.hpp"
#include "tools/runReport/runReport.hpp"

namespace {

using testing_tree::TempTree;

// The names in a folder.
std::vector<std::string> names(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(base::toPath(folder))) {
    found.push_back(base::pathText(entry.path().filename()));
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST_F(TempTree, AnEarlierReportIsReplacedWholeAndNothingIsLeftBeside) {
  std::string report = file("Отчёты/ночь.json", 0, "an earlier and much longer report than the new one");
  auto replaced = runReport::ReplaceWithText(report, "{\"новый\": 1}\n");
  ASSERT_TRUE(replaced) << replaced.error().text();
  EXPECT_EQ(platform::ReadWholeFile(report).value_or("?"), "{\"новый\": 1}\n");
  EXPECT_EQ(names(native("Отчёты")), std::vector<std::string>{"ночь.json"});
  // A new report where none was.
  std::string first = native("Отчёты/первый.prom");
  ASSERT_TRUE(runReport::ReplaceWithText(first, "x 1\n"));
  EXPECT_EQ(platform::ReadWholeFile(first).value_or("?"), "x 1\n");
  EXPECT_EQ(names(native("Отчёты")), (std::vector<std::string>{"ночь.json", "первый.prom"}));
}

// A report that cannot be written names its file and the reason, and
// leaves nothing behind: a folder that is not there, a folder standing
// where the file should be (left as it was).
TEST_F(TempTree, AReportThatCannotBeWrittenSaysWhyAndLeavesNothing) {
  file("reports/ночь.json/inside.txt", 0, "kept");
  const std::string missing = native("нет такой папки/report.json");
  const std::string folder = native("reports/ночь.json");
  for (const std::string& path : {missing, folder}) {
    auto written = runReport::Write(path, runReport::RunFacts{});
    ASSERT_FALSE(written) << path;
    EXPECT_TRUE(written.error().text().starts_with("Не удалось записать отчёт о запуске в файл " + path + ". Ошибка: "))
        << written.error().text();
  }
  EXPECT_EQ(names(root()), (std::vector<std::string>{"reports"}));
  EXPECT_EQ(names(native("reports")), std::vector<std::string>{"ночь.json"});
  EXPECT_EQ(platform::ReadWholeFile(native("reports/ночь.json/inside.txt")).value_or("?"), "kept");
}

}  // namespace
