/*
 * Converts between UTF-8 and UTF-16, and upper-cases UTF-8 text by way of UTF-16. The Windows
 * calls run in pairs with the same input: the first, given no buffer, returns the size, and the
 * second fills a string of that size.
 */
#include "platform/text_win.hpp"

#include "platform/text.hpp"

#include <windows.h>

namespace platform {

std::string toUtf8(std::wstring_view wide) {
  // The API reports a zero length as an error, so empty text never reaches it.
  if (wide.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring toWide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // With no flags set, malformed bytes become replacement characters instead of failing the call.
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

std::string upperCase(std::string_view utf8) {
  // This strict test has to come before toWide, which would replace malformed bytes and so lose
  // them.
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0) <= 0) {
    // Empty, or not UTF-8: only the ASCII letters can be told apart.
    std::string out(utf8);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  std::wstring text = toWide(utf8);
  // The invariant locale: the same mapping whatever the user's language.
  int size = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), static_cast<int>(text.size()), nullptr,
                           0, nullptr, nullptr, 0);
  // If the mapping fails, the text comes back unchanged.
  if (size <= 0) return std::string(utf8);
  std::wstring upper(static_cast<std::size_t>(size), L'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), static_cast<int>(text.size()), upper.data(), size,
                nullptr, nullptr, 0);
  return toUtf8(upper);
}

}  // namespace platform
