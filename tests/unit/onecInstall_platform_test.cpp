#include "tools/onecInstall/onecInstall.hpp"

#include <gtest/gtest.h>

namespace {

TEST(FindPlatformVersion, FirstElevenDigitsOrDots) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"C:\\Program Files\\1cv8\\8.3.22.1709\\bin\\rmngr.exe", "8.3.22.1709"},
      {"C:\\Program Files\\1cv8\\8.3.24.1548\\bin\\rmngr.exe  \r", "8.3.24.1548"},
      // Ten characters are not a version; a longer run gives its first eleven.
      {"C:\\Program Files\\1cv8\\8.3.9.2233\\bin\\rmngr.exe", std::nullopt},
      {"C:\\1cv8\\8.3.22.17091\\bin\\rmngr.exe", "8.3.22.1709"},
      // An eleven-character run earlier in the path wins.
      {"D:\\2024.05.1700\\1cv8\\8.3.22.1709\\bin\\rmngr.exe", "2024.05.170"},
      {"", std::nullopt},
      {"C:\\1C\\bin\\rmngr.exe", std::nullopt},
  };
  for (const auto& [path, version] : cases) EXPECT_EQ(onecInstall::FindPlatformVersion(path), version) << path;
}

TEST(IsSupportedDbms, ExactNamesOnly) {
  for (const char* dbms : {"MSSQLServer", "PostgreSQL", "IBMDB2", "OracleDatabase"}) {
    EXPECT_TRUE(onecInstall::IsSupportedDbms(dbms)) << dbms;
  }
  for (const char* dbms : {"mssqlserver", "MSSQL", "", "PostgreSQL "})
    EXPECT_FALSE(onecInstall::IsSupportedDbms(dbms)) << dbms;
}

TEST(PlatformBinFolder, UnderProgramFiles) {
  EXPECT_EQ(onecInstall::PlatformBinFolder("8.3.20.2180"), "C:\\Program Files\\1cv8\\8.3.20.2180\\bin");
}

}  // namespace
