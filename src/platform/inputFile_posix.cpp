#include "platform/inputFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

int descriptor(const InputFile& file) { return static_cast<int>(file.handle); }

}  // namespace

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  // Without this check, a self-move would close the descriptor and lose the handle.
  if (this != &other) {
    if (handle != kClosed) close(descriptor(*this));
    handle = other.handle;
    // Leaves the source closed, so its destructor does not close the descriptor now owned here.
    other.handle = kClosed;
  }
  return *this;
}

InputFile::~InputFile() {
  if (handle != kClosed) close(descriptor(*this));
}

base::Result<InputFile> openInputFile(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from passing to a program started with exec.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail("open %s: %s", path, std::strerror(errno));
  return InputFile(fd);
}

base::Result<FileState> inputFileState(const InputFile& file) {
  struct stat st{};
  if (fstat(descriptor(file), &st) != 0) return base::fail("fstat: %s", std::strerror(errno));
  constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
  std::int64_t modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNanosecondsPerSecond + st.st_mtim.tv_nsec;
  return FileState{static_cast<std::int64_t>(st.st_size), modified};
}

base::Result<std::size_t> readAt(const InputFile& file, std::int64_t offset, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t got = pread(descriptor(file), buffer, size, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    // A signal that interrupts the call before data is read is no failure; the same read is
    // repeated.
    if (errno != EINTR) return base::fail("read: %s", std::strerror(errno));
  }
}

}  // namespace platform
