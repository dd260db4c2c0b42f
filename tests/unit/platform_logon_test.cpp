// Acting as a Windows account around the SQL Server login, through a
// stand-in for the system's calls: what the logon is asked, and that the
// thread always goes back to its own identity and the token is always closed.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/logon.hpp"

namespace {

using platform::logon::Account;
using platform::logon::LogonArguments;
using platform::logon::Token;

// The preferred separator is a backslash on Windows and a slash on POSIX, so the platform is known
// at compile time without an #ifdef.
constexpr bool kWindows = std::filesystem::path::preferred_separator == '\\';

const Account kAccount{"CORP", "svc-sql", "Pa$$-w0rd"};
// A made-up value that is only compared, never handed to the system: the fake returns it from
// logOn and checks that the later steps receive the same one.
Token const kToken = reinterpret_cast<Token>(0x1234);

// Records the calls in order and fails the step it is told to.
struct FakeSystem {
  // Static because actingAsWith takes the system as a template argument, not an object. The state
  // therefore outlives a call, and each case has to reset it first.
  static inline std::vector<std::string> calls;
  static inline std::string failing;  // "logOn", "impersonate", "revert" or empty
  static inline LogonArguments asked;

  static base::Result<Token> logOn(const LogonArguments& arguments) {
    // Each step is recorded before it may fail, so a failed step still shows in the expected
    // order.
    calls.push_back("logOn");
    asked = arguments;
    if (failing == "logOn") return base::fail("The user name or password is incorrect.");
    return kToken;
  }
  static base::Status impersonate(Token token) {
    // A wrong token changes the recorded text, so the comparison of the call lists catches it too.
    calls.push_back(token == kToken ? "impersonate" : "impersonate another token");
    if (failing == "impersonate") return base::fail("Access is denied.");
    return {};
  }
  static base::Status revert() {
    calls.push_back("revert");
    if (failing == "revert") return base::fail("Invalid handle.");
    return {};
  }
  static void close(Token token) { calls.push_back(token == kToken ? "close" : "close another token"); }
};

TEST(Logon, NetworkLogonWithCleartextCredentialsOfTheSplitAccount) {
  LogonArguments arguments = platform::logon::logonArguments(kAccount);
  EXPECT_EQ(arguments.name, "svc-sql");
  EXPECT_EQ(arguments.domain, "CORP");
  EXPECT_EQ(arguments.password, "Pa$$-w0rd");
  EXPECT_EQ(arguments.type, 8u);      // LOGON32_LOGON_NETWORK_CLEARTEXT
  EXPECT_EQ(arguments.provider, 0u);  // LOGON32_PROVIDER_DEFAULT
  EXPECT_EQ(platform::logon::accountName(kAccount), "CORP\\svc-sql");
}

TEST(Logon, TheThreadGoesBackAndTheTokenIsClosedWhateverHappens) {
  struct Case {
    std::string failing;
    bool workFails;
    std::vector<std::string> calls;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {"", false, {"logOn", "impersonate", "work", "revert", "close"}, ""},
      {"", true, {"logOn", "impersonate", "work", "revert", "close"}, "Login failed for user 'CORP\\svc-sql'."},
      {"logOn",
       false,
       {"logOn"},
       "Не удалось войти в Windows под учётной записью CORP\\svc-sql: The user name or password is incorrect."},
      {"impersonate",
       false,
       {"logOn", "impersonate", "close"},
       "Не удалось действовать от имени учётной записи CORP\\svc-sql: Access is denied."},
      {"revert",
       false,
       {"logOn", "impersonate", "work", "revert", "close"},
       "Не удалось вернуться от учётной записи CORP\\svc-sql к своей: Invalid handle."},
  };
  for (const Case& c : cases) {
    FakeSystem::calls.clear();
    FakeSystem::failing = c.failing;
    auto result = platform::logon::actingAsWith<FakeSystem>(kAccount, [&c]() -> base::Result<int> {
      FakeSystem::calls.push_back("work");
      if (c.workFails) return base::fail("Login failed for user 'CORP\\svc-sql'.");
      return 42;
    });
    EXPECT_EQ(FakeSystem::calls, c.calls) << c.failing << c.workFails;
    if (c.error.empty()) {
      ASSERT_TRUE(result);
      EXPECT_EQ(*result, 42);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text(), c.error);
      EXPECT_EQ(result.error().text().find(kAccount.password), std::string::npos);
    }
  }
}

TEST(Logon, OutsideWindowsNothingLogsOn) {
  if (kWindows) GTEST_SKIP() << "Windows logs the account on (end-to-end tests under Wine)";
  auto result = platform::logon::actingAs(kAccount, [] { return base::Result<int>(1); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "Не удалось войти в Windows под учётной записью CORP\\svc-sql: вход под учётной "
            "записью Windows возможен только в Windows");
}

}  // namespace
