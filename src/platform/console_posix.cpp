/*
 * Passes bytes through unconverted and flushes after each write, so unfinished lines appear at
 * once.
 */
#include "platform/console.hpp"

#include <unistd.h>

namespace platform {

void initConsole() {}

bool isConsole(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

void writeText(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace platform
