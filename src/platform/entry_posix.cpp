/*
 * Passes the command line, program name included, to appMain and returns its exit code.
 */
#include "platform/entry.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return appMain(args);
}
