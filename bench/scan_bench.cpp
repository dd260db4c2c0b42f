// Times the newest-file scan behind `--dir` / `--dir-scan` alone, without the
// program's start, logging or network work around it, so it can be set
// against other tools walking the same tree.
//
//   tavrel_scan_bench FOLDER [REPEATS]
//
// Prints one line per scan: the seconds it took and the file it found.
// Exit code 1 when a scan fails.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/files/files.hpp"

namespace {

int scanOnce(const std::string& folder) {
  auto started = std::chrono::steady_clock::now();
  auto latest = files::GetLatestFile(folder);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!latest) {
    std::fprintf(stderr, "scan failed: %s\n", latest.error().text().c_str());
    return 1;
  }
  std::printf("%.6f %s\n", seconds, latest->path.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s FOLDER [REPEATS]\n", argv[0]);
    return 2;
  }
  int repeats = argc == 3 ? std::atoi(argv[2]) : 1;
  for (int i = 0; i < repeats; ++i) {
    if (scanOnce(argv[1]) != 0) return 1;
  }
  return 0;
}
