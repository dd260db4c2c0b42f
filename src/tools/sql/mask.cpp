#include "tools/sql/mask.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <vector>

#include "tools/sql/connection.hpp"

namespace sql {

namespace {

// A stretch of the text that the mask takes the place of.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Letters, digits and the underscore of any script: UTF-8 bytes of
// characters beyond ASCII count as letters.
bool isWordByte(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte >= 0x80 || std::isalnum(byte) != 0 || c == '_';
}

bool equalsNoCase(std::string_view text, std::string_view word) {
  return text.size() == word.size() && std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// Where a braced connection-string value that starts at `open` ends: after
// the closing brace, a doubled one standing for a brace of the value; the end
// of the text when it is never closed.
std::size_t bracedEnd(std::string_view text, std::size_t open) {
  for (std::size_t at = open + 1; at < text.size(); ++at) {
    if (text[at] != '}') continue;
    if (at + 1 < text.size() && text[at + 1] == '}') {
      ++at;
      continue;
    }
    return at + 1;
  }
  return text.size();
}

// Where the value that starts at `start` ends: after the password itself
// when one of the forms the connection string gives it stands there whole
// (it may hold a separator or braces); when a form only begins the value,
// at the next separator after it, so no piece of the value is left beside
// the mask; else after the value the text holds there, braced or up to the
// next separator.
std::size_t valueEnd(std::string_view text, std::size_t start, const std::string& password) {
  constexpr std::string_view separators = "; \t\r\n'\"";
  const std::array<std::string, 3> forms = {bracedValue(password, platform::odbc::DriverKind::SqlServer),
                                            bracedValue(password, platform::odbc::DriverKind::FreeTds), password};
  std::size_t from = start;
  for (const std::string& form : forms) {
    if (!text.substr(start).starts_with(form)) continue;
    std::size_t end = start + form.size();
    if (end == text.size() || separators.find(text[end]) != std::string_view::npos) return end;
    from = std::max(from, end);
  }
  if (from == start && start < text.size() && text[start] == '{') return bracedEnd(text, start);
  return std::min(text.find_first_of(separators, from), text.size());
}

// The values of the password keys where the text quotes a connection string:
// PWD=… or Password=…, letter case aside, blanks allowed around "=".
std::vector<Span> passwordValues(std::string_view text, const std::string& password) {
  std::vector<Span> spans;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (at > 0 && isWordByte(text[at - 1])) continue;
    std::size_t keyEnd = at;
    while (keyEnd < text.size() && std::isalpha(static_cast<unsigned char>(text[keyEnd])) != 0) ++keyEnd;
    std::string_view key = text.substr(at, keyEnd - at);
    if (!equalsNoCase(key, "pwd") && !equalsNoCase(key, "password")) continue;
    std::size_t equals = text.find_first_not_of(' ', keyEnd);
    if (equals == std::string_view::npos || text[equals] != '=') continue;
    std::size_t start = std::min(text.find_first_not_of(' ', equals + 1), text.size());
    spans.push_back({start, valueEnd(text, start, password)});
    at = spans.back().end;
  }
  return spans;
}

// Each place where the password stands as a whole token: no letter, digit
// or underscore joins it on either side to make a longer word of it.
std::vector<Span> wholeTokens(std::string_view text, const std::string& password) {
  std::vector<Span> spans;
  bool openStart = !isWordByte(password.front());
  bool openEnd = !isWordByte(password.back());
  for (std::size_t at = text.find(password); at != std::string_view::npos; at = text.find(password, at + 1)) {
    std::size_t end = at + password.size();
    bool startsToken = openStart || at == 0 || !isWordByte(text[at - 1]);
    bool endsToken = openEnd || end == text.size() || !isWordByte(text[end]);
    if (startsToken && endsToken) spans.push_back({at, end});
  }
  return spans;
}

}  // namespace

std::string maskPassword(std::string text, const std::string& password) {
  if (password.empty()) return text;
  std::vector<Span> spans = passwordValues(text, password);
  std::vector<Span> tokens = wholeTokens(text, password);
  spans.insert(spans.end(), tokens.begin(), tokens.end());
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::string masked;
  std::size_t copied = 0;
  for (const Span& span : spans) {
    if (span.end <= copied) continue;
    if (span.begin >= copied) {
      masked.append(text, copied, span.begin - copied);
      masked += passwordMask;
    }
    copied = span.end;
  }
  return masked + text.substr(copied);
}

base::Error maskPassword(const base::Error& error, const std::string& password) {
  return base::Error(maskPassword(error.text(), password));
}

}  // namespace sql
