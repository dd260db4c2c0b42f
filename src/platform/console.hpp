#pragma once
// The program's console: Russian text shown right on every system, and
// whether a stream is an interactive console (progress lines are redrawn in
// place only there).

#include <cstdio>
#include <string_view>

namespace platform {

// Prepares standard output and standard error for the program's text. Called
// once at start. The console's code page is left as it is: nothing has to
// be restored if the program is killed.
void initConsole();

// True when the stream is attached to an interactive console.
bool isConsole(std::FILE* stream);

// Writes UTF-8 text to the stream and flushes it. A Windows console gets the
// text as UTF-16 through the console API, so it shows whatever its code
// page; pipes, files and POSIX terminals get the bytes as given.
void writeText(std::FILE* stream, std::string_view text);

}  // namespace platform
