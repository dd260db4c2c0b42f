#include "platform/entry.hpp"

#include "platform/text_win.hpp"

// The wide command line, so Cyrillic folder names arrive intact whatever the
// system's ANSI code page is.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(platform::toUtf8(argv[i]));
  return appMain(args);
}
