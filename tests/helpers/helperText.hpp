#pragma once
// Text helpers shared by the test helper programs, which are built on their
// own (without the program's library) for both systems.

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace helpers {

// A JSON string literal holding text (bytes above 0x7F are kept as they are).
inline std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

#ifdef _WIN32
// A wide (UTF-16) text of Windows as UTF-8.
inline std::string utf8(const wchar_t* wide) {
  int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), size, nullptr, nullptr);
  return out;
}
#endif

}  // namespace helpers
