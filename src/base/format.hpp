#pragma once
// printf-like formatting of the program's message texts, so the texts stay
// exactly as they are written in one place: %s a text, %d a decimal number,
// %q a text in double quotes with escapes, %% a percent sign. %w is left as it
// is for Error::wrap.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// One argument of format(): a text or a whole number.
struct FormatArg {
  FormatArg(std::string_view s) : text(s) {}
  FormatArg(const std::string& s) : text(s) {}
  FormatArg(const char* s) : text(s) {}
  template <std::integral T>
  FormatArg(T n) : number(static_cast<std::int64_t>(n)), isNumber(true) {}

  std::string_view text;
  std::int64_t number = 0;
  bool isNumber = false;
};

// Formats; when wrapAt is given, the first %w is dropped and its position in
// the result is stored there (std::string::npos when there is none).
std::string formatArgs(std::string_view format, const std::vector<FormatArg>& args, std::size_t* wrapAt = nullptr);

template <typename... Args>
std::string format(std::string_view fmt, const Args&... args) {
  return formatArgs(fmt, std::vector<FormatArg>{FormatArg(args)...});
}

// A text in double quotes; backslash and double quote escaped, control
// characters and invalid UTF-8 bytes written as escapes.
std::string quote(std::string_view text);

}  // namespace base
