// Test helper: prints the arguments it received, as one JSON array of
// strings on standard output, so a test can compare them with what it meant
// to pass. On Windows the arguments are those the C runtime parsed out of the
// command line, which is what every ordinary program sees.

#include <cstdio>
#include <string>
#include <vector>

#include "helperText.hpp"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using helpers::jsonString;

int run(const std::vector<std::string>& args) {
  std::string line = "[";
  for (std::size_t i = 0; i < args.size(); ++i) line += (i == 0 ? "" : ",") + jsonString(args[i]);
  line += "]\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return 0;
}

}  // namespace

#ifdef _WIN32
using helpers::utf8;

int wmain(int argc, wchar_t** argv) {
  // Bytes as they are: no line ends turned into CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8(argv[i]));
  return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
