#pragma once
// The ODBC connection string built from the Sql settings for the driver this
// system uses.

#include <optional>
#include <string>

#include "base/error.hpp"
#include "config/config.hpp"
#include "platform/logon.hpp"
#include "platform/odbc.hpp"

namespace sql {

// SQL Server's default instance port. Only the TCP-only FreeTDS driver needs
// one; it reads the environment variable TDSPORT in preference to it.
inline constexpr int defaultInstancePort = 1433;

// How the login is made, from the user name.
enum class Authentication {
  Integrated,  // empty user: Windows authentication as the account running the program
  // DOMAIN\account with its password: Windows authentication as that
  // account. FreeTDS logs in with NTLM from the name and password itself;
  // Microsoft's drivers take no credentials for it (they would send them as
  // a SQL Server login, which the server refuses), so the program logs the
  // account on and connects while acting as it (logonAccount).
  Domain,
  SqlServer,  // any other name: SQL Server login with the password
};

Authentication authenticationOf(const std::string& user);

// The connection string for a server already known to be the local machine:
// application name "tavrel", the database (the login's default when empty),
// no encryption asked, the server certificate not verified, and the
// credentials the authentication needs. Settings.Port is never read. Fails
// when a value cannot be written for the driver.
base::Result<std::string> connectionString(const config::Sql& settings, const platform::odbc::Driver& driver);

// The account to act as while connecting: for a DOMAIN\account user with a
// Microsoft driver, the domain (up to the first backslash), the account
// name and the password; nothing otherwise.
std::optional<platform::logon::Account> logonAccount(const config::Sql& settings, const platform::odbc::Driver& driver);

// A connection-string value in braces, which keeps ; = { } and blanks in it.
// Microsoft's drivers read a doubled closing brace as one; FreeTDS takes the
// text up to the first closing brace that a semicolon or the end follows.
std::string bracedValue(const std::string& value, platform::odbc::DriverKind kind);

}  // namespace sql
