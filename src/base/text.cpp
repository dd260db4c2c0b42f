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

}  // namespace base
