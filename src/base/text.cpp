#include "base/text.hpp"

namespace base {

std::string ReplacePathSeparator(const std::string& path) {
  if constexpr (std::filesystem::path::preferred_separator == '/') {
    return path;
  } else {
    std::string out = path;
    for (char& c : out) {
      if (c == '/') c = '\\';
    }
    return out;
  }
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  constexpr char separator = static_cast<char>(std::filesystem::path::preferred_separator);
  constexpr bool windows = separator == '\\';
  if (folder.empty()) return separator + name;
  bool endsInSeparator = folder.back() == separator || (windows && folder.back() == '/');
  bool bareDrive = windows && folder.size() == 2 && folder[1] == ':';
  if (endsInSeparator || bareDrive) return folder + name;
  return folder + separator + name;
}

namespace {

// Length of the white-space character that starts at text[i], or 0.
std::size_t spaceAt(std::string_view text, std::size_t i) {
  static constexpr std::string_view kMultiByteSpaces[] = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  char c = text[i];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') return 1;
  for (std::string_view space : kMultiByteSpaces) {
    if (text.substr(i).starts_with(space)) return space.size();
  }
  return 0;
}

// Start of the white-space character that ends at text[end-1], or end.
std::size_t spaceBefore(std::string_view text, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    if (spaceAt(text, end - len) == len) return end - len;
  }
  return end;
}

}  // namespace

std::string TrimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = spaceAt(text, begin);
    if (len == 0) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = spaceBefore(text, end);
    if (start == end) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool IsBlank(std::string_view text) { return TrimSpace(text).empty(); }

std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::filesystem::path toPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string pathText(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isSchemeChar(char c) { return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// Where an address's authority (user part, host and port) that starts at
// `from` ends: at the first "/", "?" or "#". Within a longer text also at
// what never stands in an address as written and so ends it there: a blank,
// a control character, a double quote (the end of a quoted address) or an
// angle bracket.
std::size_t authorityEnd(std::string_view text, std::size_t from, bool withinText) {
  for (std::size_t i = from; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '/' || c == '?' || c == '#') return i;
    if (withinText && (c <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>')) return i;
  }
  return text.size();
}

// Appends the authority with the password of its user part hidden. The user
// part runs to the last "@"; the user name in it to its first ":", which a
// user name cannot hold. An empty password is no secret and stays.
void appendAuthority(std::string& out, std::string_view authority) {
  std::size_t at = authority.rfind('@');
  std::size_t colon = authority.find(':');
  if (at == std::string_view::npos || colon == std::string_view::npos || colon + 1 >= at) {
    out += authority;
    return;
  }
  out += authority.substr(0, colon + 1);
  out += kHiddenPassword;
  out += authority.substr(at);
}

}  // namespace

std::string HideURLPasswords(std::string_view text) {
  constexpr std::string_view kMark = "://";
  std::string out;
  std::size_t copied = 0;
  for (std::size_t mark = text.find(kMark); mark != std::string_view::npos; mark = text.find(kMark, copied)) {
    std::size_t start = mark + kMark.size();
    std::size_t end = authorityEnd(text, start, true);
    out += text.substr(copied, start - copied);
    appendAuthority(out, text.substr(start, end - start));
    copied = end;
  }
  out += text.substr(copied);
  return out;
}

std::string HideURLPassword(std::string_view address) {
  // The authority starts after "scheme://" or "//", or at the start when
  // the address has no scheme.
  std::size_t start = 0;
  std::size_t schemeEnd = 0;
  if (!address.empty() && isAsciiLetter(address[0])) {
    while (schemeEnd < address.size() && isSchemeChar(address[schemeEnd])) ++schemeEnd;
  }
  if (schemeEnd > 0 && address.substr(schemeEnd).starts_with("://")) {
    start = schemeEnd + 3;
  } else if (address.starts_with("//")) {
    start = 2;
  }
  std::size_t end = authorityEnd(address, start, false);
  std::string out(address.substr(0, start));
  appendAuthority(out, address.substr(start, end - start));
  out += address.substr(end);
  // Addresses further on (one inside a query) are hidden as in any text.
  return HideURLPasswords(out);
}

std::string HexLower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
  }
  return out;
}

}  // namespace base
