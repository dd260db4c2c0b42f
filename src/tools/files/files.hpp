#pragma once
// File-system facts every command uses: existence, contents, sizes, names,
// the newest file of a folder tree and settings read from text files.

#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace files {

// Whether the path (blanks trimmed) exists, following links. Only a "does not
// exist" answer counts as absence and comes back as the error; any other
// failure of the look-up counts as present.
base::Result<bool> PathExist(const std::string& path);

// The folder part of a Windows path: what stands before the last separator,
// cleaned (separators as backslashes, repeated ones collapsed, "." and ".."
// resolved). A path without a separator gives ".".
std::string WindowsDir(const std::string& path);

// A relative path made absolute against the current folder, with "." and
// ".." steps resolved; an absolute path, or one that cannot be made
// absolute, unchanged. For paths handed to another program, which runs in a
// folder of its own.
std::string AbsolutePath(const std::string& path);

// The whole file as text, white space trimmed at both ends, bytes unconverted.
base::Result<std::string> GetFileContent(const std::string& filePath);

// The file's size in bytes.
base::Result<std::int64_t> GetFileSize(const std::string& path);

// The last path element without its last extension; never fails.
std::string FileNameWithoutExt(const std::string& fileName);

// The newest file of a folder tree and its modification time.
struct LatestFile {
  std::string path;                  // empty when the tree holds no file
  std::int64_t modifiedSeconds = 0;  // whole seconds since 1970-01-01 UTC
};

// The newest file (by whole seconds of modification time) in the tree under
// folderPath, links taken by their own time; a file dated 1970-01-01 or
// earlier counts as none. Fails on the first entry that cannot be examined.
base::Result<LatestFile> GetLatestFile(const std::string& folderPath);

// The modification time of one file, read as GetLatestFile reads the files
// of a tree (whole seconds since 1970-01-01 UTC, a link by its own time).
// Fails for a path that cannot be examined and for a folder.
base::Result<std::int64_t> FileModifiedSeconds(const std::string& path);

// The rest of the first trimmed line of the file that begins with
// searchString, or empty; an error when the file cannot be opened.
base::Result<std::string> FindAfterStringInTextFile(const std::string& path, const std::string& searchString);

}  // namespace files
