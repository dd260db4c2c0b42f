/*
 * Answers questions about files by path: whether one exists, what it holds, how large or old it is
 * and what its bare name is. Failures come back as base::Result or base::Status values, so the
 * std::filesystem look-ups here take an error code instead of throwing. The readers of content and
 * size ask PathExist first, while those of modification times go through platform::examine. The
 * search for the newest file keeps its best find in one NewestFileWalk, shared by the whole
 * recursion.
 */
#include "tools/files/files.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/text.hpp"
#include "platform/files.hpp"

namespace files {

namespace {

namespace fs = std::filesystem;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Walks one folder in ascending byte order of names, depth first, keeping
// the first entry of the newest whole second.
struct NewestFileWalk {
  std::string latestFile;
  std::int64_t latestModTime = 0;

  // The comparison is strict, so of two files with the same second the one met first stays.
  // Starting from 0 is what leaves out files dated 1970-01-01 or earlier.
  void consider(const std::string& path, const platform::EntryInfo& info) {
    if (!info.isDirectory && info.modifiedSeconds > latestModTime) {
      latestModTime = info.modifiedSeconds;
      latestFile = path;
    }
  }

  base::Status walkFolder(const std::string& folder) {
    auto entries = platform::listDirectory(folder);
    if (!entries) return std::unexpected(entries.error());
    // The order decides ties, so it must not depend on how the system lists a folder. A subfolder
    // is walked at its own place in the order: a/z comes before a.txt, because the name a sorts
    // before a.txt.
    std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const platform::DirectoryEntry& entry : *entries) {
      // Entries of the current folder keep their bare names, with no "./" in front.
      std::string path = folder == "." ? entry.name : base::JoinPath(folder, entry.name);
      consider(path, entry.info);
      if (entry.info.isDirectory) {
        if (auto walked = walkFolder(path); !walked) return walked;
      }
    }
    return {};
  }
};

// The cleaned form of a folder path: repeated separators collapsed, "." and
// ".." resolved, no trailing separator.
std::string cleanFolder(const std::string& folder) {
  // lexically_normal keeps a trailing separator ("logs//x/../" becomes "logs/"), which the loop
  // then strips. The roots "/" and "C:\" keep theirs, since without it they would name something
  // else.
  std::string clean = base::pathText(base::toPath(folder).lexically_normal());
  while (clean.size() > 1 && isSeparator(clean.back()) && !(clean.size() == 3 && clean[1] == ':')) clean.pop_back();
  return clean.empty() ? "." : clean;
}

// A drive letter with its colon (C:\x) or a UNC path (\\server\share):
// the platform's own paths, which stay as written wherever the code runs.
bool looksLikeWindowsAbsolute(const std::string& path) {
  bool drive = path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
  return drive || path.starts_with("\\\\");
}

}  // namespace

std::string AbsolutePath(const std::string& path) {
  fs::path given = base::toPath(path);
  // Outside Windows, is_absolute is false for C:\x, and fs::absolute would put the current folder
  // in front of it; the second test prevents that.
  if (given.is_absolute() || looksLikeWindowsAbsolute(path)) return path;
  std::error_code failed;
  fs::path absolute = fs::absolute(given, failed);
  if (failed) return path;
  return base::pathText(absolute.lexically_normal());
}

// The value is never false: absence is the error, so callers test the result itself and not the
// bool in it.
base::Result<bool> PathExist(const std::string& path) {
  std::error_code ec;
  (void)fs::status(base::toPath(base::TrimSpace(path)), ec);
  // Comparing with std::errc matches the system's own code on either platform. A folder that may
  // not be read, for example, gives another code and so counts as present.
  if (ec == std::errc::no_such_file_or_directory) {
    return base::fail("stat %s: %s", path, platform::errorText(ec));
  }
  return true;
}

base::Result<std::string> GetFileContent(const std::string& filePath) {
  if (auto exists = PathExist(filePath); !exists) return std::unexpected(exists.error());
  auto content = platform::ReadWholeFile(filePath);
  if (!content) return content;
  return base::TrimSpace(*content);
}

base::Result<std::int64_t> GetFileSize(const std::string& path) {
  if (auto exists = PathExist(path); !exists) return std::unexpected(exists.error());
  std::error_code ec;
  auto size = fs::file_size(base::toPath(path), ec);
  // This must come before the cast: on failure file_size returns the largest unsigned value, which
  // would turn into -1.
  if (ec) return base::fail("stat %s: %s", path, platform::errorText(ec));
  return static_cast<std::int64_t>(size);
}

std::string FileNameWithoutExt(const std::string& fileName) {
  std::string name = fileName;
  // Looks for the last dot but stops at a separator, so a dot in a folder's name is no extension:
  // "a.b/c" stays whole, and "x/a.tar.gz" becomes "x/a.tar", then "a.tar" below.
  for (std::size_t i = name.size(); i > 0; --i) {
    if (isSeparator(name[i - 1])) break;
    if (name[i - 1] == '.') {
      name.resize(i - 1);
      break;
    }
  }
  // Empty input and a name whose only dot comes first, such as ".env", end here.
  if (name.empty()) return ".";
  while (!name.empty() && isSeparator(name.back())) name.pop_back();
  if (name.size() >= 2 && name[1] == ':') name.erase(0, 2);
  auto last = name.find_last_of("/\\");
  if (last != std::string::npos) name.erase(0, last + 1);
  // Nothing is left of a bare root such as "/" or "C:\", which gives a single backslash.
  return name.empty() ? "\\" : name;
}

base::Result<LatestFile> GetLatestFile(const std::string& folderPath) {
  std::string root = base::ReplacePathSeparator(folderPath);
  auto rootInfo = platform::examine(root);
  if (!rootInfo) return std::unexpected(rootInfo.error());
  NewestFileWalk walk;
  // The path may name a file, which is then the only candidate; for a folder this call changes
  // nothing.
  walk.consider(root, *rootInfo);
  if (rootInfo->isDirectory) {
    if (auto walked = walk.walkFolder(cleanFolder(root)); !walked) return std::unexpected(walked.error());
  }
  return LatestFile{base::ReplacePathSeparator(walk.latestFile), walk.latestModTime};
}

// Unlike the tree search, this has no lower bound: a time of zero or before 1970 is returned as it
// is.
base::Result<std::int64_t> FileModifiedSeconds(const std::string& path) {
  auto info = platform::examine(path);
  if (!info) return std::unexpected(info.error());
  if (info->isDirectory) return base::fail("%s: это папка, а не файл", path);
  return info->modifiedSeconds;
}

base::Result<std::string> FindAfterStringInTextFile(const std::string& path, const std::string& searchString) {
  platform::FilePtr file(platform::openFile(path, "rb"));
  if (!file) return base::fail("Ошибка открытия файла: open %s: %s", path, platform::lastErrorText());
  // A line of 64 KiB or more, its end included, stops the reading.
  constexpr std::size_t kMaxLine = 64 * 1024;
  std::string line;
  // An int, so that EOF stays distinct from the byte 0xFF.
  int c = 0;
  bool more = true;
  while (more) {
    line.clear();
    while ((c = std::fgetc(file.get())) != EOF && c != '\n') {
      line += static_cast<char>(c);
      // Gives the same empty answer as no match, even if a later line would have matched.
      if (line.size() >= kMaxLine) return std::string();
    }
    more = c != EOF;
    // A last line without a newline is still compared; only the empty remainder after a final
    // newline is skipped.
    if (!more && line.empty()) break;
    std::string trimmed = base::TrimSpace(line);
    // The rest is not trimmed again: "Name: x" searched for "Name:" gives " x". A searchString
    // that begins with a blank cannot match, as the line has lost its own.
    if (trimmed.starts_with(searchString)) return trimmed.substr(searchString.size());
  }
  return std::string();
}

}  // namespace files
