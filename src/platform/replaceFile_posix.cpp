#include "platform/replaceFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files.hpp"

namespace platform {

common::Result<std::FILE*> createNewFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return common::fail("open %s: %s", path, lastErrorText());
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    std::string reason = lastErrorText();
    ::close(fd);
    return common::fail("open %s: %s", path, reason);
  }
  return file;
}

common::Status replaceFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return common::fail("rename %s %s: %s", from, to, lastErrorText());
  return {};
}

}  // namespace platform
