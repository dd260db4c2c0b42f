#include "platform/console.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdlib>

namespace platform {

namespace {
UINT savedOutputCodePage = 0;

void restoreCodePage() {
  if (savedOutputCodePage != 0) SetConsoleOutputCP(savedOutputCodePage);
}
}  // namespace

void initConsole() {
  // Lines end with a bare line feed, as on every system and in the logs.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Russian text is written as UTF-8 bytes; the console must read them so.
  savedOutputCodePage = GetConsoleOutputCP();
  if (SetConsoleOutputCP(CP_UTF8)) std::atexit(restoreCodePage);
}

bool isConsole(std::FILE* stream) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace platform
