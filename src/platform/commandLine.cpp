#include "platform/commandLine.hpp"

namespace platform {

namespace {

// Appends n backslashes.
void appendBackslashes(std::string& out, std::size_t n) { out.append(n, '\\'); }

}  // namespace

std::string WindowsQuoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Each backslash before a quote is doubled, and the quote escaped.
      appendBackslashes(out, backslashes * 2 + 1);
    } else {
      appendBackslashes(out, backslashes);
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled so it stays a quote.
  appendBackslashes(out, backslashes * 2);
  out += '"';
  return out;
}

std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
  bool quoteProgram = program.empty() || program.find_first_of(" \t") != std::string::npos;
  std::string line = quoteProgram ? "\"" + program + "\"" : program;
  for (const std::string& arg : args) line += " " + WindowsQuoteArgument(arg);
  return line;
}

}  // namespace platform
