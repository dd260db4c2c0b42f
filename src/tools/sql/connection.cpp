#include "tools/sql/connection.hpp"

#include <utility>

namespace sql {

namespace {

// FreeTDS has no shared memory: the local server is reached over the
// loopback address.
std::string freeTdsServer() {
  return "Server=127.0.0.1;Port=" + std::to_string(defaultInstancePort) + ";ClientCharset=UTF-8;Encryption=off;";
}

// Microsoft's drivers reach the default instance of this machine through
// shared memory; a port is never given.
std::string sharedMemoryServer() { return "Server=lpc:(local);Encrypt=no;TrustServerCertificate=yes;"; }

std::string credentials(const config::Sql& settings, platform::odbc::DriverKind kind) {
  // The password is ignored with integrated login, even when one is set.
  Authentication authentication = authenticationOf(settings.User);
  if (authentication == Authentication::Integrated) return "Trusted_Connection=Yes;";
  // The account comes from the connecting thread: no name or password here.
  if (authentication == Authentication::Domain && kind == platform::odbc::DriverKind::SqlServer) {
    return "Trusted_Connection=Yes;";
  }
  return "UID=" + bracedValue(settings.User, kind) + ";PWD=" + bracedValue(settings.SQLPassword, kind) + ";";
}

// FreeTDS ends a braced value at the first "};", so such a value cannot be
// written for it at all.
base::Status checkFreeTdsValues(const config::Sql& settings) {
  const std::pair<const char*, const std::string*> values[] = {
      {"user name", &settings.User}, {"password", &settings.SQLPassword}, {"database name", &settings.Database}};
  for (const auto& [what, value] : values) {
    if (value->find("};") != std::string::npos) {
      return base::fail("the FreeTDS ODBC driver cannot take a %s that holds \"};\"", what);
    }
  }
  return {};
}

}  // namespace

Authentication authenticationOf(const std::string& user) {
  if (user.empty()) return Authentication::Integrated;
  if (user.find('\\') != std::string::npos) return Authentication::Domain;
  return Authentication::SqlServer;
}

std::optional<platform::logon::Account> logonAccount(const config::Sql& settings,
                                                     const platform::odbc::Driver& driver) {
  if (driver.kind != platform::odbc::DriverKind::SqlServer) return std::nullopt;
  if (authenticationOf(settings.User) != Authentication::Domain) return std::nullopt;
  std::size_t slash = settings.User.find('\\');
  return platform::logon::Account{settings.User.substr(0, slash), settings.User.substr(slash + 1),
                                  settings.SQLPassword};
}

std::string bracedValue(const std::string& value, platform::odbc::DriverKind kind) {
  if (kind == platform::odbc::DriverKind::FreeTds) return "{" + value + "}";
  std::string braced = "{";
  for (char c : value) {
    braced += c;
    if (c == '}') braced += '}';
  }
  return braced + "}";
}

base::Result<std::string> connectionString(const config::Sql& settings, const platform::odbc::Driver& driver) {
  bool freeTds = driver.kind == platform::odbc::DriverKind::FreeTds;
  if (freeTds) {
    if (auto checked = checkFreeTdsValues(settings); !checked) return std::unexpected(checked.error());
  }
  std::string text = "Driver=" + (freeTds ? driver.name : bracedValue(driver.name, driver.kind)) + ";";
  text += freeTds ? freeTdsServer() : sharedMemoryServer();
  text += "APP=tavrel;";
  if (!settings.Database.empty()) text += "Database=" + bracedValue(settings.Database, driver.kind) + ";";
  return text + credentials(settings, driver.kind);
}

}  // namespace sql
