/*
 * Opens, examines and lists files through POSIX calls, passing UTF-8 paths on as plain bytes. Both
 * examine and listDirectory describe the link itself, not its target, and turn the stat result
 * into an EntryInfo through toInfo. Failures are worded from errno.
 */
#include "platform/files.hpp"

#include <cerrno>
#include <cstring>
#include <memory>

namespace platform {

std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::string errorText(const std::error_code& code) { return code.message(); }

std::string lastErrorText() { return std::strerror(errno); }

}  // namespace platform

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

namespace {

EntryInfo toInfo(const struct stat& st) {
  return EntryInfo{S_ISDIR(st.st_mode), static_cast<std::int64_t>(st.st_mtime)};
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

base::Result<EntryInfo> examine(const std::string& path) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) return base::fail("lstat %s: %s", path, std::strerror(errno));
  return toInfo(st);
}

base::Result<std::vector<DirectoryEntry>> listDirectory(const std::string& path) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
  if (!dir) return base::fail("open %s: %s", path, std::strerror(errno));
  std::vector<DirectoryEntry> entries;
  int fd = dirfd(dir.get());
  // readdir returns null both at the end and on an error; only errno tells them apart, so it has
  // to be zero before the call.
  errno = 0;
  while (dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    // fstatat on the open folder: one system call per entry, no path lookups.
    if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // One entry that cannot be examined, such as a file deleted since readdir returned it, fails
      // the whole listing.
      return base::fail("lstat %s/%s: %s", path, name, std::strerror(errno));
    }
    entries.push_back({std::move(name), toInfo(st)});
    // The calls in the loop body may have left errno set, which would make a normal end look like
    // a failure.
    errno = 0;
  }
  if (errno != 0) return base::fail("readdirent %s: %s", path, std::strerror(errno));
  return entries;
}

}  // namespace platform
