/*
 * Message texts are built in one left-to-right pass over the format, taking the next argument at
 * each placeholder that needs one. Quoting walks its text one UTF-8 sequence at a time, so valid
 * characters outside ASCII pass through unchanged while broken bytes become visible escapes.
 */
#include "base/format.hpp"

#include <cstdio>

namespace base {

namespace {

std::string argText(const FormatArg& arg) {
  if (arg.isNumber) return std::to_string(arg.number);
  return std::string(arg.text);
}

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not valid.
std::size_t utf8Length(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  if (len == 2 && lead < 0xC2) return 0;  // overlong
  if (len == 3) {
    // The third byte is left out because the first two already settle the range: E0 9F gives
    // 0x7C0, below 0x800, and ED A0 gives 0xD800, the first surrogate.
    unsigned cp = ((lead & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  }
  if (len == 4) {
    unsigned cp = ((lead & 0x07u) << 18) | ((byte(i + 1) & 0x3Fu) << 12);
    if (cp < 0x10000 || cp > 0x10FFFF) return 0;
  }
  return len;
}

std::string hexEscape(const char* prefix, unsigned value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, width, value);
  return buf;
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t len = utf8Length(text, i);
    // Only the one bad byte is escaped and the scan resumes right after it, so C3 followed by "A"
    // comes out as \xc3A and the letter is not lost.
    if (len == 0) {
      out += hexEscape("\\x", c, 2);
      ++i;
      continue;
    }
    if (len > 1) {
      out.append(text.substr(i, len));
      i += len;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += hexEscape("\\x", c, 2);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string formatArgs(std::string_view format, const std::vector<FormatArg>& args, std::size_t* wrapAt) {
  std::string out;
  if (wrapAt != nullptr) *wrapAt = std::string::npos;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    char verb = format[i + 1];
    if (verb == '%') {
      out += '%';
      ++i;
    } else if ((verb == 's' || verb == 'd' || verb == 'q') && next < args.size()) {
      // Inserted text goes straight to the output and is not scanned again, so a percent sign
      // inside an argument cannot act as a placeholder.
      const FormatArg& arg = args[next++];
      out += verb == 'q' ? quote(argText(arg)) : argText(arg);
      ++i;
    } else if (verb == 'w' && wrapAt != nullptr && *wrapAt == std::string::npos) {
      *wrapAt = out.size();
      ++i;
    } else {
      // Only the percent sign is written here; the next turn of the loop copies the letter. A
      // placeholder with no argument left also ends up here.
      out += c;  // anything unknown stays as written
    }
  }
  return out;
}

}  // namespace base
