#include <gtest/gtest.h>

#include "platform/commandLine.hpp"

namespace {

TEST(WindowsQuoteArgument, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\"", "\"\\\"\""},
      // Backslashes are literal unless a quote follows them.
      {"C:\\Program Files\\1cv8\\", "\"C:\\Program Files\\1cv8\\\\\""},
      {"C:\\dir\\", "C:\\dir\\"},
      {"a\\\\b", "a\\\\b"},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"end\\\\ x\\\\", "\"end\\\\ x\\\\\\\\\""},
      {"/Out C:\\Temp\\onec.log", "\"/Out C:\\Temp\\onec.log\""},
      {"Srvr=\"localhost:1541\";Ref=\"buh\";", "\"Srvr=\\\"localhost:1541\\\";Ref=\\\"buh\\\";\""},
      {"DBPwd=p;a&s|s^", "DBPwd=p;a&s|s^"},
      {"база данных", "\"база данных\""},
  };
  for (const auto& [arg, quoted] : cases) EXPECT_EQ(platform::WindowsQuoteArgument(arg), quoted) << arg;
}

TEST(WindowsCommandLine, ProgramPathIsQuotedWithoutEscapes) {
  EXPECT_EQ(platform::WindowsCommandLine("C:\\Program Files\\1cv8\\8.3.22.1709\\bin\\1cv8.exe", {"CREATEINFOBASE", ""}),
            "\"C:\\Program Files\\1cv8\\8.3.22.1709\\bin\\1cv8.exe\" CREATEINFOBASE \"\"");
  EXPECT_EQ(platform::WindowsCommandLine("C:\\Windows\\System32\\iisreset.exe", {"/restart"}),
            "C:\\Windows\\System32\\iisreset.exe /restart");
  EXPECT_EQ(platform::WindowsCommandLine("x.exe", {}), "x.exe");
}

}  // namespace
