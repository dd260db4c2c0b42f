// Test helper: keeps a file open for writing, as a backup program does while
// it writes a backup, until its standard input ends.
//
//   hold_for_writing FILE
//
// Opens FILE for appending (on Windows shared for reading and writing, as
// backup programs commonly do), appends one line, prints "ready" on standard
// output once the file is held, then waits for standard input to close and
// exits 0. Exit 1, with the reason on standard error, when FILE cannot be opened.

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

int waitForInputToEnd() {
  std::puts("ready");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: hold_for_writing FILE\n", stderr);
    return 2;
  }
  HANDLE file = CreateFileW(argv[1], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open the file: error %lu\n", GetLastError());
    return 1;
  }
  const char line[] = "still being written\n";
  DWORD written = 0;
  WriteFile(file, line, sizeof line - 1, &written, nullptr);
  int code = waitForInputToEnd();
  CloseHandle(file);
  return code;
}
#else
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: hold_for_writing FILE\n", stderr);
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "ab");
  if (file == nullptr) {
    std::perror("cannot open the file");
    return 1;
  }
  std::fputs("still being written\n", file);
  std::fflush(file);
  int code = waitForInputToEnd();
  std::fclose(file);
  return code;
}
#endif
