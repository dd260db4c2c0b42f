#include <gtest/gtest.h>

#include <string>

#include "platform/odbc.hpp"
#include "tools/sql/connection.hpp"
#include "tools/sql/localServer.hpp"
#include "tools/sql/mask.hpp"

namespace {

using platform::odbc::Driver;
using platform::odbc::DriverKind;

config::Sql settings(std::string user, std::string password, std::string database = "") {
  config::Sql s;
  s.User = std::move(user);
  s.SQLPassword = std::move(password);
  s.Database = std::move(database);
  s.Port = 5555;
  s.Servername = "localhost";
  return s;
}

const Driver freeTds{"libtdsodbc.so", DriverKind::FreeTds};
const Driver driver18{"ODBC Driver 18 for SQL Server", DriverKind::SqlServer};

// Unwraps the result for tests that expect success. A failure is recorded with its message and
// yields an empty string, so the caller's comparison fails too instead of reading a missing value.
// The streamed error() is evaluated only when the check fails.
std::string connectionString(const config::Sql& s, const Driver& driver) {
  auto text = sql::connectionString(s, driver);
  EXPECT_TRUE(text) << text.error().text();
  return text.value_or("");
}

TEST(ConnectionString, FreeTdsOverLoopbackWithTheDefaultInstancePort) {
  EXPECT_EQ(connectionString(settings("sa", "pw", "TRLM_9MEZ_service_db"), freeTds),
            "Driver=libtdsodbc.so;Server=127.0.0.1;Port=1433;ClientCharset=UTF-8;Encryption=off;"
            "APP=tavrel;Database={TRLM_9MEZ_service_db};UID={sa};PWD={pw};");
}

TEST(ConnectionString, MicrosoftDriverOverSharedMemoryWithoutPort) {
  EXPECT_EQ(connectionString(settings("sa", "pw", "db"), driver18),
            "Driver={ODBC Driver 18 for SQL Server};Server=lpc:(local);Encrypt=no;TrustServerCertificate=yes;"
            "APP=tavrel;Database={db};UID={sa};PWD={pw};");
}

TEST(ConnectionString, AuthenticationFollowsTheUserName) {
  // An empty user logs in as the running account; a password given with it is not sent.
  for (const Driver& driver : {freeTds, driver18}) {
    // The database is empty here, and the expected ending shows that no Database= entry is written
    // for it: Trusted_Connection follows APP directly.
    std::string integrated = connectionString(settings("", "secret"), driver);
    EXPECT_TRUE(integrated.ends_with(";APP=tavrel;Trusted_Connection=Yes;")) << integrated;
    EXPECT_EQ(integrated.find("secret"), std::string::npos);
  }
  // DOMAIN\account: FreeTDS makes the Windows login from the name and
  // password; Microsoft's drivers take the account from the connecting thread,
  // so neither is in the text.
  EXPECT_TRUE(connectionString(settings("CORP\\admin", "pw"), freeTds).ends_with("UID={CORP\\admin};PWD={pw};"));
  std::string domain = connectionString(settings("CORP\\admin", "Dom-secret"), driver18);
  // The account has to be impersonated before connecting, so the text asks for the thread's own
  // login just as it does for an empty user.
  EXPECT_TRUE(domain.ends_with(";APP=tavrel;Trusted_Connection=Yes;")) << domain;
  EXPECT_EQ(domain.find("Dom-secret"), std::string::npos);
  EXPECT_EQ(domain.find("admin"), std::string::npos);
  EXPECT_EQ(sql::authenticationOf(""), sql::Authentication::Integrated);
  EXPECT_EQ(sql::authenticationOf("CORP\\admin"), sql::Authentication::Domain);
  EXPECT_EQ(sql::authenticationOf("sa"), sql::Authentication::SqlServer);
}

TEST(LogonAccount, OnlyADomainUserWithAMicrosoftDriverLogsOn) {
  // Only the first backslash separates domain from name: CORP\svc\x gives CORP and svc\x. The
  // password is compared unbraced, because it goes to the logon and not into a connection string.
  auto account = sql::logonAccount(settings("CORP\\svc\\x", "Dom;pw}"), driver18);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->domain, "CORP");
  EXPECT_EQ(account->name, "svc\\x");
  EXPECT_EQ(account->password, "Dom;pw}");
  // A dot as the domain is kept as it is, so joining the two parts gives back the name that was
  // entered.
  auto local = sql::logonAccount(settings(".\\backup", "pw"), driver18);
  ASSERT_TRUE(local);
  EXPECT_EQ(platform::logon::accountName(*local), ".\\backup");
  // No account comes back when the login travels in the connection string (FreeTDS, or a plain SQL
  // user) or when the running account is used (empty user).
  EXPECT_FALSE(sql::logonAccount(settings("CORP\\admin", "pw"), freeTds));
  EXPECT_FALSE(sql::logonAccount(settings("sa", "pw"), driver18));
  EXPECT_FALSE(sql::logonAccount(settings("", "pw"), driver18));
}

TEST(ConnectionString, ValuesAreBracedSoSeparatorsStayInside) {
  // Both closing braces are doubled for Microsoft's drivers and the opening one is not: c{d}e}
  // becomes c{d}}e}}. For FreeTDS the value is only wrapped. The trailing space stays inside the
  // braces in both forms.
  EXPECT_EQ(sql::bracedValue("a;b=c{d}e} ", DriverKind::SqlServer), "{a;b=c{d}}e}} }");
  EXPECT_EQ(sql::bracedValue("a;b=c{d}e} ", DriverKind::FreeTds), "{a;b=c{d}e} }");
  EXPECT_TRUE(connectionString(settings("u;x", "p}w;Driver=x", "my db;"), driver18)
                  .ends_with("Database={my db;};UID={u;x};PWD={p}}w;Driver=x};"));
  // A closing brace at the end of the value is accepted for FreeTDS: the text then ends in }}; and
  // only a }; within the value itself is refused.
  EXPECT_TRUE(connectionString(settings("u;x", "p}w;Driver=x}", "my db;"), freeTds)
                  .ends_with("Database={my db;};UID={u;x};PWD={p}w;Driver=x}};"));
}

// FreeTDS values are not escaped, so a }; inside one would close it early: UID={a};b}; would end
// the user name at a and leave the rest to be read as further entries. Such a value is therefore
// refused with an error naming the setting. Microsoft's drivers take the same settings because the
// brace is doubled.
TEST(ConnectionString, FreeTdsCannotTakeAValueHoldingBraceSemicolon) {
  const std::pair<config::Sql, std::string> cases[] = {
      {settings("a};b", "pw"), "user name"},
      {settings("sa", "p};w"), "password"},
      {settings("sa", "pw", "d};b"), "database name"},
  };
  for (const auto& [s, what] : cases) {
    auto text = sql::connectionString(s, freeTds);
    ASSERT_FALSE(text) << what;
    EXPECT_EQ(text.error().text(), "the FreeTDS ODBC driver cannot take a " + what + " that holds \"};\"");
    EXPECT_TRUE(sql::connectionString(s, driver18)) << what;
  }
}

TEST(NewestSqlServerDriver, PrefersTheHighestNumberedDriver) {
  // The position in the list does not decide: 18 wins although 17 comes before it.
  EXPECT_EQ(platform::odbc::newestSqlServerDriver({"SQL Server", "ODBC Driver 17 for SQL Server",
                                                   "ODBC Driver 18 for SQL Server", "Microsoft Access Driver (*.mdb)"}),
            "ODBC Driver 18 for SQL Server");
  EXPECT_EQ(platform::odbc::newestSqlServerDriver({"ODBC Driver 17 for SQL Server", "SQL Server"}),
            "ODBC Driver 17 for SQL Server");
  // Native Client does not count as a numbered driver in spite of its 11.0. The plain "SQL Server"
  // name is the fallback, even for an empty list.
  EXPECT_EQ(platform::odbc::newestSqlServerDriver({"SQL Server Native Client 11.0", "SQL Server"}), "SQL Server");
  EXPECT_EQ(platform::odbc::newestSqlServerDriver({}), "SQL Server");
}

TEST(LocalServer, NamesOfThisMachine) {
  // Local means an empty name, the usual aliases in either case, any well-formed address in
  // 127.x.x.x, ::1 in its short, long and bracketed forms, the IPv4-mapped loopback, and the host
  // name passed as second argument.
  for (const char* name : {"", "localhost", "LocalHost", ".", "(local)", "(LOCAL)", "127.0.0.1", "127.1.2.3", "::1",
                           "[::1]", "0:0:0:0:0:0:0:1", "::ffff:127.0.0.1", "db-host", "DB-HOST"}) {
    EXPECT_TRUE(sql::isLocalServer(name, "DB-HOST")) << name;
  }
  // Near misses: three octets, a leading zero, an octet above 255 and a name with a port are not
  // taken for loopback. The host name must match whole, so its form with a domain is remote.
  for (const char* name : {"other", "db-host.example.com", "10.0.0.1", "128.0.0.1", "127.0.0", "127.0.0.01",
                           "127.0.0.256", "::2", "::1:1", "1::1", ":::1", "localhost:1433", "[::1]:1433"}) {
    EXPECT_FALSE(sql::isLocalServer(name, "DB-HOST")) << name;
  }
  // With an unknown host name, an ordinary name must not count as local.
  EXPECT_FALSE(sql::isLocalServer("x", ""));
}

TEST(LocalServer, CheckRefusesBadAndRemoteNamesWithTheirMessages) {
  EXPECT_TRUE(sql::checkServerName("localhost", "H"));
  auto remote = sql::checkServerName("sql-01", "H");
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error().text(), "Cannot open a Shared Memory connection to a remote SQL server");
  // These get the message about a malformed address rather than the one about a remote server, so
  // a typing error is not reported as a remote machine. An instance name after a backslash is
  // refused as well.
  for (const char* name : {"localhost\\SQLEXPRESS", "local host", " localhost", "a\tb", "a/b", "a@b"}) {
    auto bad = sql::checkServerName(name, "H");
    ASSERT_FALSE(bad) << name;
    EXPECT_TRUE(bad.error().text().starts_with("invalid address: ")) << bad.error().text();
  }
}

TEST(MaskPassword, EveryFormOfThePasswordIsMasked) {
  // The first occurrence is braced with its inner brace doubled, the second is the plain password.
  // The mask replaces the braces too, but the semicolon after them stays.
  EXPECT_EQ(sql::maskPassword("PWD={s3cr}}t};x s3cr}t", "s3cr}t"), "PWD=********;x ********");
  // An empty password must leave the text alone, since an empty string would match at every
  // position.
  EXPECT_EQ(sql::maskPassword("Login failed for user 'sa'.", ""), "Login failed for user 'sa'.");
  base::Error error = base::Error::wrap(base::Error("bad PWD={pw}"), "outer: %w");
  EXPECT_EQ(sql::maskPassword(error, "pw").text(), "outer: bad PWD=********");
}

TEST(MaskPassword, ConnectionStringValuesAndWholeTokensOnly) {
  const std::string freeTdsLogin = "[FreeTDS][SQL Server]Login failed for user 'sa'.";
  const std::string microsoftLogin =
      "[Microsoft][ODBC Driver 17 for SQL Server][SQL Server]Login failed for user 'sa'.";
  const std::string remote = "Cannot open a Shared Memory connection to a remote SQL server";
  struct Case {
    std::string password;
    std::string text;
    std::string masked;
  };
  const Case cases[] = {
      // Fragments of the usual messages: left as the driver wrote them.
      {"e", remote, remote},
      {"e", freeTdsLogin, freeTdsLogin},
      {"ogi", microsoftLogin, microsoftLogin},
      {"Serve", freeTdsLogin, freeTdsLogin},
      {"s", "[FreeTDS][SQL Server]Unable to connect: Adaptive Server is unavailable or does not exist",
       "[FreeTDS][SQL Server]Unable to connect: Adaptive Server is unavailable or does not exist"},
      // A word of the message that is the password stands as a whole token:
      // no word is cut in two where it begins or ends.
      {"SQL", freeTdsLogin, "[FreeTDS][******** Server]Login failed for user 'sa'."},
      {"Login", freeTdsLogin, "[FreeTDS][SQL Server]******** failed for user 'sa'."},
      {"failed", microsoftLogin, "[Microsoft][ODBC Driver 17 for SQL Server][SQL Server]Login ******** for user 'sa'."},
      {"user", freeTdsLogin, "[FreeTDS][SQL Server]Login failed for ******** 'sa'."},
      {"Пароль1", "пароль 'Пароль1', не Пароль12", "пароль '********', не Пароль12"},
      {"sa'", freeTdsLogin, "[FreeTDS][SQL Server]Login failed for user '********."},
      {"p@ss!", "was p@ss!word, then xp@ss! and p@ss!", "was ********word, then xp@ss! and ********"},
      // Quoted connection strings: the value goes whatever it holds.
      {"e", "Driver=x;UID={sa};PWD={e};Database=db", "Driver=x;UID={sa};PWD=********;Database=db"},
      {"a;b", "UID=sa;pwd = {a;b};APP=tavrel", "UID=sa;pwd = ********;APP=tavrel"},
      {"pw", "Password=other;Server=lpc:(local)", "Password=********;Server=lpc:(local)"},
      {"pw", "PASSWORD={unclosed", "PASSWORD=********"},
      {"ab", "PWD=abab;APP=tavrel", "PWD=********;APP=tavrel"},
      {"a;b", "PWD=a;b;APP=tavrel", "PWD=********;APP=tavrel"},
      {"pw", "OldPwd=keep; MyPassword=keep", "OldPwd=keep; MyPassword=keep"},
      {"}}", "PWD={}}}}}}; then }} alone", "PWD=********; then ******** alone"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sql::maskPassword(c.text, c.password), c.masked) << "password " << c.password;
  }
}

}  // namespace
