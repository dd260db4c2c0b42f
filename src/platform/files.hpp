#pragma once
// File access with UTF-8 paths, and the system's own wording of its errors.

#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

namespace platform {

// fopen() with a UTF-8 path (wide API on Windows). Sets errno on failure.
std::FILE* openFile(const std::string& path, const char* mode);

// Closes a file opened by openFile when it goes out of scope.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The system's message for an error code, as UTF-8 text.
std::string errorText(const std::error_code& code);

// The system's message for the last failed C library call (errno).
std::string lastErrorText();

}  // namespace platform

#include <cstdint>
#include <vector>

#include "base/error.hpp"

namespace platform {

// What the newest-file walk needs to know of an entry, examined without
// following symbolic links.
struct EntryInfo {
  bool isDirectory = false;
  std::int64_t modifiedSeconds = 0;  // whole seconds since 1970-01-01 UTC
};

struct DirectoryEntry {
  std::string name;
  EntryInfo info;
};

// Examines one path without following a link at its end.
base::Result<EntryInfo> examine(const std::string& path);

// Lists a folder's entries (without . and ..), each examined without
// following links, in no particular order.
base::Result<std::vector<DirectoryEntry>> listDirectory(const std::string& path);

// Reads a whole file as bytes.
base::Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace platform
