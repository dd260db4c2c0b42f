#include "tools/sql/mask.hpp"

#include "tools/sql/connection.hpp"

namespace sql {

namespace {

void replaceAll(std::string& text, const std::string& what) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + passwordMask.size())) {
    text.replace(at, what.size(), passwordMask);
  }
}

}  // namespace

std::string maskPassword(std::string text, const std::string& password) {
  if (password.empty()) return text;
  // The doubled-brace form first: the plain one is not inside it when the
  // password holds a closing brace.
  replaceAll(text, bracedValue(password, platform::odbc::DriverKind::SqlServer));
  replaceAll(text, password);
  return text;
}

common::Error maskPassword(const common::Error& error, const std::string& password) {
  return common::Error(maskPassword(error.text(), password));
}

}  // namespace sql
