#pragma once
// Text rules that need the system's Unicode tables.

#include <string>
#include <string_view>

namespace platform {

// The UTF-8 text in upper case: every letter that has a simple upper-case
// form, Cyrillic included, by the same rule whatever the user's language
// settings, so that a name upper-cased on one run matches the next run's.
// Bytes that are not UTF-8 stay as they are (on Windows such a text has only
// its ASCII letters upper-cased).
std::string upperCase(std::string_view utf8);

}  // namespace platform
