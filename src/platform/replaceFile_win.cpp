/*
 * Opens a new file through the Windows API and hands it out as a C stream, flushes that stream's
 * handle to the disk, and moves the finished file over its target. The stream must be closed
 * before replaceFile, because the file is opened with no sharing and an open handle blocks the
 * move.
 */
#include "platform/replaceFile.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include "platform/files.hpp"
#include "platform/text_win.hpp"

namespace platform {

namespace {

std::string lastError() { return errorText(std::error_code(static_cast<int>(GetLastError()), std::system_category())); }

}  // namespace

base::Result<std::FILE*> createNewFile(const std::string& path) {
  HANDLE handle =
      CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return base::fail("open %s: %s", path, lastError());
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    // No descriptor owns the handle yet, so it is closed directly.
    CloseHandle(handle);
    return base::fail("open %s: %s", path, lastErrorText());
  }
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) {
    // Taken before _close, which may change errno. Closing the descriptor closes the handle too.
    std::string reason = lastErrorText();
    _close(fd);
    return base::fail("open %s: %s", path, reason);
  }
  return file;
}

base::Status flushToDisk(std::FILE* file) {
  // The handle still belongs to the stream and must not be closed here.
  auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle))
    return base::fail("FlushFileBuffers: %s", lastError());
  return {};
}

base::Status replaceFile(const std::string& from, const std::string& to) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails, so both paths must lie on one
  // volume.
  if (!MoveFileExW(toWide(from).c_str(), toWide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return base::fail("rename %s %s: %s", from, to, lastError());
  }
  return {};
}

}  // namespace platform
