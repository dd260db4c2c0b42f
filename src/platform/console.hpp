#pragma once
// The program's console: UTF-8 output on every system, and whether a stream
// is an interactive console (progress lines are redrawn in place only there).

#include <cstdio>

namespace platform {

// Prepares standard output and standard error for UTF-8 text. Called once at
// start; on Windows the console's code page is restored when the program ends.
void initConsole();

// True when the stream is attached to an interactive console.
bool isConsole(std::FILE* stream);

}  // namespace platform
