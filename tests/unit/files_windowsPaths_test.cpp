#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tools/files/files.hpp"

namespace {

TEST(WindowsDir, FolderPartCleaned) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Program Files\\1cv8\\8.3.22.1709\\bin\\rmngr.exe", "C:\\Program Files\\1cv8\\8.3.22.1709\\bin"},
      // Whatever trails the file name goes with it.
      {"C:\\Program Files\\1cv8\\8.3.24.1548\\bin\\rmngr.exe   \r\r", "C:\\Program Files\\1cv8\\8.3.24.1548\\bin"},
      {"C:\\Apache24\\bin\\httpd.exe", "C:\\Apache24\\bin"},
      {"C:\\Apache24\\bin", "C:\\Apache24"},
      {"C:\\Apache24", "C:\\"},
      {"C:\\dir\\\\sub\\.\\x\\..\\file.exe", "C:\\dir\\sub"},
      {"C:/Apache24/bin/httpd.exe", "C:\\Apache24\\bin"},
      {"rmngr.exe", "."},
      {"", "."},
      {"\\rmngr.exe", "\\"},
  };
  for (const auto& [path, folder] : cases) EXPECT_EQ(files::WindowsDir(path), folder) << path;
}

}  // namespace
