#include "platform/text.hpp"

#include <climits>
#include <cwchar>
#include <cwctype>

#include <locale.h>

namespace platform {

namespace {

// The C.UTF-8 locale: built into the C library, so present on every system,
// and the same whatever LANG says. Made once and kept for the process's life.
locale_t unicodeLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

// Sets the calling thread's locale for the life of the object.
class ThreadLocale {
 public:
  explicit ThreadLocale(locale_t locale) : previous_(uselocale(locale)) {}
  ~ThreadLocale() { uselocale(previous_); }
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;

 private:
  locale_t previous_;
};

std::string upperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::string upperCase(std::string_view utf8) {
  locale_t locale = unicodeLocale();
  if (locale == static_cast<locale_t>(nullptr)) return upperAscii(utf8);
  ThreadLocale scope(locale);
  std::string out;
  out.reserve(utf8.size());
  std::mbstate_t state{};
  for (std::size_t i = 0; i < utf8.size();) {
    wchar_t code = 0;
    std::size_t length = std::mbrtowc(&code, utf8.data() + i, utf8.size() - i, &state);
    if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
      // Not UTF-8: the byte stays, and decoding starts afresh after it.
      out += utf8[i++];
      state = std::mbstate_t{};
      continue;
    }
    if (length == 0) length = 1;  // a NUL character
    char encoded[MB_LEN_MAX];
    std::mbstate_t encodeState{};
    std::size_t size =
        std::wcrtomb(encoded, static_cast<wchar_t>(std::towupper(static_cast<wint_t>(code))), &encodeState);
    if (size == static_cast<std::size_t>(-1)) {
      out.append(utf8.data() + i, length);
    } else {
      out.append(encoded, size);
    }
    i += length;
  }
  return out;
}

}  // namespace platform
