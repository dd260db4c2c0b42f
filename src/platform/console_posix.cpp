#include "platform/console.hpp"

#include <unistd.h>

namespace platform {

void initConsole() {}

bool isConsole(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

}  // namespace platform
