#include "tools/sql/connection.hpp"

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

std::string credentials(const config::Sql& settings) {
  // The password is ignored with integrated login, even when one is set.
  if (authenticationOf(settings.User) == Authentication::Integrated) return "Trusted_Connection=Yes;";
  return "UID=" + bracedValue(settings.User) + ";PWD=" + bracedValue(settings.SQLPassword) + ";";
}

}  // namespace

Authentication authenticationOf(const std::string& user) {
  if (user.empty()) return Authentication::Integrated;
  if (user.find('\\') != std::string::npos) return Authentication::Domain;
  return Authentication::SqlServer;
}

std::string bracedValue(const std::string& value) {
  std::string braced = "{";
  for (char c : value) {
    braced += c;
    if (c == '}') braced += '}';
  }
  return braced + "}";
}

std::string connectionString(const config::Sql& settings, const platform::odbc::Driver& driver) {
  bool freeTds = driver.kind == platform::odbc::DriverKind::FreeTds;
  std::string text = "Driver=" + (freeTds ? driver.name : bracedValue(driver.name)) + ";";
  text += freeTds ? freeTdsServer() : sharedMemoryServer();
  text += "APP=tavrel;";
  if (!settings.Database.empty()) text += "Database=" + bracedValue(settings.Database) + ";";
  return text + credentials(settings);
}

}  // namespace sql
