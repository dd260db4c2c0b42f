/*
 * Builds the percent-encoded text of object keys and query strings. Both builders pass each piece
 * through uriEncode first and add "/", "=" and "&" themselves afterwards, so a "&" or "=" inside a
 * value arrives encoded and cannot be taken for a separator.
 */
#include "lib/s3client/uri.hpp"

#include <algorithm>

namespace s3client {

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string uriEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Unsigned, so that bytes from 0x80 up shift to an index of 8 to 15 and not to a negative one:
    // the byte 0xC3 gives "%C3".
    auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string encodeObjectKey(std::string_view key) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = key.find('/', start);
    out += uriEncode(key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    out += '/';
    start = slash + 1;
  }
}

std::string canonicalQuery(std::vector<QueryParam> params) {
  for (QueryParam& param : params) {
    param.name = uriEncode(param.name);
    param.value = uriEncode(param.value);
  }
  // Sorted after encoding, because encoding changes the order: "a-b" comes before "a/b" as raw
  // text, but "a%2Fb" comes before "a-b".
  std::sort(params.begin(), params.end(), [](const QueryParam& a, const QueryParam& b) {
    return a.name != b.name ? a.name < b.name : a.value < b.value;
  });
  std::string out;
  for (const QueryParam& param : params) {
    if (!out.empty()) out += '&';
    out += param.name + "=" + param.value;
  }
  return out;
}

}  // namespace s3client
