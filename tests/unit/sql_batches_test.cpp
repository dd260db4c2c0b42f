/*
 * Pins how sql::splitBatches cuts a script at lines that hold only GO, in upper or lower case and
 * with spaces, tabs or a carriage return around it. The separator line itself disappears and
 * batches of nothing but whitespace are dropped. The text that remains must come back byte for
 * byte, line ends included.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/sql/batches.hpp"

namespace {

using Batches = std::vector<std::string>;

TEST(SplitBatches, GoOnALineOfItsOwnEndsABatch) {
  struct Case {
    std::string script;
    Batches want;
  };
  const Case cases[] = {
      {"SELECT 1", {"SELECT 1"}},
      {"A\nGO\nB\n", {"A\n", "B\n"}},
      {"A\r\n  go\t\r\nB", {"A\r\n", "B"}},
      {"A\nGo\nB\ngO\nC", {"A\n", "B\n", "C"}},
      // A script ending with GO sends nothing after it.
      {"A\nGO\n", {"A\n"}},
      {"A\nGO", {"A\n"}},
      // Blank batches are not sent.
      {"GO\n\n  \nGO\nA\nGO\n \t\r\nGO\n", {"A\n"}},
      {"", {}},
      {" \n\t", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(sql::splitBatches(c.script), c.want) << c.script;
}

TEST(SplitBatches, GoInsideALineStaysInTheText) {
  const std::string script =
      "CREATE TABLE CATEGORY (NAME NVARCHAR(10))\n"
      "INSERT INTO CATEGORY VALUES ('GO'), ('go on')\n"
      "GOTO done -- GO\n"
      "GO 2\n"
      "/* GO */ SELECT 'GO'\n";
  EXPECT_EQ(sql::splitBatches(script), Batches{script});
}

TEST(SplitBatches, BytesOfEachBatchAreKept) {
  // \xff cannot occur in valid UTF-8, so a splitter that decoded and re-encoded the text would
  // fail here.
  const std::string script = "SELECT N'Привет'\xff\r\n\tGO  \r\n\x01 SELECT 2\r\n";
  EXPECT_EQ(sql::splitBatches(script), (Batches{"SELECT N'Привет'\xff\r\n", "\x01 SELECT 2\r\n"}));
}

}  // namespace
