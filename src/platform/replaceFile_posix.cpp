#include "platform/replaceFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/files.hpp"

namespace platform {

base::Result<std::FILE*> createNewFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return base::fail("open %s: %s", path, lastErrorText());
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    std::string reason = lastErrorText();
    ::close(fd);
    return base::fail("open %s: %s", path, reason);
  }
  return file;
}

base::Status flushToDisk(std::FILE* file) {
  if (::fsync(::fileno(file)) != 0) return base::fail("fsync: %s", lastErrorText());
  return {};
}

namespace {

// A rename lives in the folder's entries, which reach the disk when the
// folder itself is flushed. File systems that cannot flush a folder
// (EINVAL) keep their entries by other means.
base::Status flushFolderOf(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::fail("open %s: %s", folder, lastErrorText());
  int rc = ::fsync(fd);
  int error = errno;
  ::close(fd);
  if (rc != 0 && error != EINVAL) {
    return base::fail("fsync %s: %s", folder, errorText(std::error_code(error, std::generic_category())));
  }
  return {};
}

}  // namespace

base::Status replaceFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return base::fail("rename %s %s: %s", from, to, lastErrorText());
  return flushFolderOf(to);
}

}  // namespace platform
