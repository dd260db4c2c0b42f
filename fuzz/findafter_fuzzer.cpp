// FindAfterStringInTextFile on arbitrary file contents and search keys, e.g.
// the 1C starter's log file. The first input bytes give the key, the rest is
// the file, written to one temporary file per process and rewritten for
// every input.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/files/files.hpp"

namespace {

const std::string& tempFile() {
  static const std::string path = [] {
    std::string pattern = "/tmp/tavrel-fuzz-findafter-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) std::abort();
    close(fd);
    return pattern;
  }();
  return path;
}

void writeFile(const std::string& path, const std::string& content) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (std::fwrite(content.data(), 1, content.size(), file) != content.size()) std::abort();
  std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::string key = input.ConsumeRandomLengthString(64);
  std::string content = input.ConsumeRemainingBytesAsString();
  writeFile(tempFile(), content);
  auto read = files::FindAfterStringInTextFile(tempFile(), key);
  if (!read) __builtin_trap();  // the file was just written
  const std::string& found = *read;
  // What follows the key on one line can be no longer than the file.
  if (found.size() > content.size()) __builtin_trap();
  return 0;
}
