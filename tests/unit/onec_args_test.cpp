#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "base/text.hpp"
#include "thisMachine.hpp"
#include "tools/onec/onec.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Leaves the cluster user, the cluster password and JobsUnblock at their defaults, which is what
// the "defaults" row below relies on.
config::OneC settings() {
  config::OneC conf;
  conf.Server = "srv-1c";
  conf.Port = "1541";
  conf.Createdb.DbName = "buh";
  conf.Createdb.Dbms = "MSSQLServer";
  conf.Createdb.DbServer = "localhost";
  conf.Createdb.DbUser = "_1CSrvUsr1";
  conf.Createdb.DbPass = "db-pass";
  return conf;
}

TEST(GetConnectionArgs, OptionalElements) {
  struct Case {
    const char* what;
    void (*change)(config::OneC&);
    Args expected;
  };
  const Args tail = {"Ref=buh;",          "LicDstr=Y;",     "DBMS=MSSQLServer;", "DBSrvr=localhost;", "DB=buh;",
                     "DBUID=_1CSrvUsr1;", "DBPwd=db-pass;", "CrSQLDB=Y;",        "Locale=ru_RU"};
  auto with = [&](Args head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const Case cases[] = {
      {"defaults", [](config::OneC&) {}, with({"Srvr=tcp://srv-1c:1541;", "SQLYOffs=2000;", "SchJobDn=Y;"})},
      {"cluster user and password",
       [](config::OneC& c) {
         c.ClusterUser = "admin";
         c.ClusterPass = "c-pass";
       },
       with({"Srvr=tcp://srv-1c:1541;", "SUsr=admin;", "SPwd=c-pass;", "SQLYOffs=2000;", "SchJobDn=Y;"})},
      {"password without user", [](config::OneC& c) { c.ClusterPass = "c-pass"; },
       with({"Srvr=tcp://srv-1c:1541;", "SPwd=c-pass;", "SQLYOffs=2000;", "SchJobDn=Y;"})},
      {"user without password", [](config::OneC& c) { c.ClusterUser = "admin"; },
       with({"Srvr=tcp://srv-1c:1541;", "SUsr=admin;", "SQLYOffs=2000;", "SchJobDn=Y;"})},
      {"jobs unblocked", [](config::OneC& c) { c.Createdb.JobsUnblock = true; },
       with({"Srvr=tcp://srv-1c:1541;", "SQLYOffs=2000;", "SchJobDn=N;"})},
      {"other port", [](config::OneC& c) { c.Port = "2541"; },
       with({"Srvr=tcp://srv-1c:2541;", "SQLYOffs=2000;", "SchJobDn=Y;"})},
  };
  for (const Case& c : cases) {
    config::OneC conf = settings();
    c.change(conf);
    EXPECT_EQ(onec::getConnectionArgs(conf).value(), c.expected) << c.what;
  }
}

TEST(GetConnectionArgs, DbmsVariantsAndVerbatimValues) {
  for (const char* dbms : {"PostgreSQL", "IBMDB2", "OracleDatabase"}) {
    config::OneC conf = settings();
    conf.Createdb.Dbms = dbms;
    Args args = onec::getConnectionArgs(conf).value();
    EXPECT_EQ(args.size(), 11u) << dbms;
    EXPECT_EQ(std::count(args.begin(), args.end(), "SQLYOffs=2000;"), 0) << dbms;
    EXPECT_EQ(args[4], std::string("DBMS=") + dbms + ";");
  }
  config::OneC conf = settings();
  conf.Createdb.DbPass = "p;a\"s s";
  conf.Createdb.DbName = "my base";
  Args args = onec::getConnectionArgs(conf).value();
  EXPECT_EQ(args[3], "Ref=my base;");
  EXPECT_EQ(args[9], "DBPwd=p;a\"s s;");
}

TEST(GetConnectionArgs, EmptyServerIsTheHostName) {
  config::OneC conf = settings();
  conf.Server = "";
  std::string host = testing_machine::hostNameUpperCase();
  ASSERT_FALSE(host.empty());
  EXPECT_EQ(onec::getConnectionArgs(conf).value()[0], "Srvr=tcp://" + host + ":1541;");
}

TEST(StarterArgs, CreateInfobaseFirstAndOutLast) {
  Args args = onec::starterArgs(settings(), "C:\\Temp\\onec.log").value();
  ASSERT_EQ(args.size(), 14u);
  EXPECT_EQ(args.front(), "CREATEINFOBASE");
  EXPECT_EQ(args[1], "Srvr=tcp://srv-1c:1541;");
  EXPECT_EQ(args.back(), "/Out C:\\Temp\\onec.log");
}

// The system's temporary folder for the test run, named by the environment,
// and what it was before.
#ifdef _WIN32
const std::wstring kTempSetting = L"C:\\tavrel-temp";
constexpr const char* kTempFolder = "C:\\tavrel-temp";
std::optional<std::wstring> setTempFolder(const std::optional<std::wstring>& folder) {
  std::optional<std::wstring> before;
  wchar_t buffer[32768];
  DWORD length = GetEnvironmentVariableW(L"TMP", buffer, 32768);
  if (length > 0 && length < 32768) before = std::wstring(buffer, length);
  SetEnvironmentVariableW(L"TMP", folder ? folder->c_str() : nullptr);
  return before;
}
#else
const std::string kTempSetting = "/tmp/tavrel-temp";
constexpr const char* kTempFolder = "/tmp/tavrel-temp";
std::optional<std::string> setTempFolder(const std::optional<std::string>& folder) {
  const char* value = std::getenv("TMPDIR");
  std::optional<std::string> before = value == nullptr ? std::nullopt : std::optional<std::string>(value);
  if (folder) {
    setenv("TMPDIR", folder->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  return before;
}
#endif

TEST(LogFile, InAFolderOfItsOwnInTheTemporaryFolderTheSystemNames) {
  fs::create_directories(kTempFolder);
  auto before = setTempFolder(kTempSetting);
  auto first = onec::createLogFolder();
  auto second = onec::createLogFolder();
  // Restored before the first ASSERT, which would leave the test and keep the changed folder for
  // the tests after it.
  setTempFolder(before);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(base::pathText(base::toPath(*first).parent_path()), kTempFolder);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(fs::is_directory(base::toPath(*first)));
  EXPECT_EQ(onec::logFileIn(*first), base::pathText(base::toPath(*first) / "onec.log"));
  fs::remove_all(kTempFolder);
}

// Names the log after the running test, so the cases do not share a file, and removes it before
// and after each one.
class LogWait : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() /
            (std::string("tavrel-onec-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log");
    fs::remove(path_);
  }
  void TearDown() override { fs::remove(path_); }
  std::string path() const { return base::pathText(path_); }
  fs::path path_;
};

TEST_F(LogWait, ReturnsOnceTheLogHasContent) {
  std::thread writer([this] {
    // The temporary stream closes at the end of the statement, so the file exists with no content
    // from here on.
    std::ofstream(path_, std::ios::binary);  // empty at first: not ready yet
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::ofstream(path_, std::ios::binary) << "done";
  });
  auto waited = onec::waitForLog(path(), std::chrono::seconds(10), std::chrono::milliseconds(20));
  // Joined before the check: destroying a thread that is still joinable ends the whole program.
  writer.join();
  EXPECT_TRUE(waited);
}

TEST_F(LogWait, GivesUpAndNamesThePath) {
  std::ofstream(path_, std::ios::binary);  // stays empty
  auto start = std::chrono::steady_clock::now();
  auto waited = onec::waitForLog(path(), std::chrono::milliseconds(300), std::chrono::milliseconds(20));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(waited);
  EXPECT_NE(waited.error().text().find(path()), std::string::npos) << waited.error().text();
  // Far above the 300 ms limit, so that a slow machine does not fail the test.
  EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
