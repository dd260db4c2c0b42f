#include "platform/console.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <string>

#include "platform/text_win.hpp"

namespace platform {

namespace {

// At most this many UTF-16 units per console write; older consoles refuse
// very long writes.
constexpr std::size_t kConsoleChunk = 8192;

// The console behind the stream, or nothing when it is a pipe, a file or the
// null device.
HANDLE consoleOf(std::FILE* stream) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return nullptr;
  return handle;
}

void writeConsole(HANDLE console, const std::wstring& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    std::size_t chunk = std::min(kConsoleChunk, text.size() - done);
    // A surrogate pair stays in one write.
    if (done + chunk < text.size() && IS_HIGH_SURROGATE(text[done + chunk - 1]) && chunk > 1) --chunk;
    DWORD written = 0;
    if (!WriteConsoleW(console, text.data() + done, static_cast<DWORD>(chunk), &written, nullptr) || written == 0) {
      return;
    }
    done += written;
  }
}

}  // namespace

void initConsole() {
  // Lines end with a bare line feed, as on every system and in the logs.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool isConsole(std::FILE* stream) { return consoleOf(stream) != nullptr; }

void writeText(std::FILE* stream, std::string_view text) {
  // Whatever the C library still buffers goes first, in its order.
  std::fflush(stream);
  if (HANDLE console = consoleOf(stream)) {
    writeConsole(console, toWide(text));
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace platform
