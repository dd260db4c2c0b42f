#pragma once
// UTF-8 <-> UTF-16 at the edges of the Windows API. Windows-only header.

#include <string>
#include <string_view>

namespace platform {

std::string toUtf8(std::wstring_view wide);
std::wstring toWide(std::string_view utf8);

}  // namespace platform
