#include "platform/files.hpp"

#include <filesystem>

#include "base/text.hpp"

namespace platform {

namespace fs = std::filesystem;

base::Result<std::string> ReadWholeFile(const std::string& path) {
  // A device or a pipe may never end (/dev/zero): only files and folders
  // are opened, and a folder fails at its read.
  std::error_code ec;
  fs::file_type type = fs::status(base::toPath(path), ec).type();
  if (type == fs::file_type::character || type == fs::file_type::block || type == fs::file_type::fifo ||
      type == fs::file_type::socket) {
    return base::fail("read %s: not a regular file", path);
  }
  FilePtr file(openFile(path, "rb"));
  if (!file) return base::fail("open %s: %s", path, lastErrorText());
  std::string content;
  char buffer[64 * 1024];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) content.append(buffer, got);
  if (std::ferror(file.get())) return base::fail("read %s: %s", path, lastErrorText());
  return content;
}

}  // namespace platform
