/*
 * Reads files, tests and measures paths, and finds the newest file in a folder tree. Most failures
 * come back as a Result with the operation and path in the message. GetFileContent and GetFileSize
 * ask PathExist first, so a missing path is reported as a stat failure. GetLatestFile cleans the
 * folder's path and lets NewestFileWalk gather the newest entry while it goes through the tree.
 */
#include "tools/common/filesAndFolders.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/files.hpp"
#include "tools/common/common.hpp"
#include "tools/logger/logger.hpp"

namespace common {

namespace {

namespace fs = std::filesystem;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

bool isSeparator(char c) { return c == '/' || c == '\\'; }


// Walks one folder in ascending byte order of names, depth first, keeping
// the first entry of the newest whole second.
struct NewestFileWalk {
  std::string latestFile;
  // A file whose time is 0 or less is never picked, and latestFile stays empty when nothing
  // qualifies.
  std::int64_t latestModTime = 0;

  void consider(const std::string& path, const platform::EntryInfo& info) {
    // The strict > keeps the first of equals: if a.txt and b.txt share a second, a.txt stays.
    if (!info.isDirectory && info.modifiedSeconds > latestModTime) {
      latestModTime = info.modifiedSeconds;
      latestFile = path;
    }
  }

  Status walkFolder(const std::string& folder) {
    auto entries = platform::listDirectory(folder);
    if (!entries) return std::unexpected(entries.error());
    // The order decides which file wins a tie, so it must not depend on how the system lists a
    // folder.
    std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const platform::DirectoryEntry& entry : *entries) {
      // Entries of the current folder keep their bare names, without a "./" in front.
      std::string path = folder == "." ? entry.name : JoinPath(folder, entry.name);
      consider(path, entry.info);
      if (entry.info.isDirectory) {
        // A subfolder that cannot be listed ends the whole walk with its error.
        if (auto walked = walkFolder(path); !walked) return walked;
      }
    }
    return {};
  }
};

// The cleaned form of a folder path: repeated separators collapsed, "." and
// ".." resolved, no trailing separator.
std::string cleanFolder(const std::string& folder) {
  // Works on the text alone, without looking at links: "a//b/../c/" becomes "a/c/", and the loop
  // drops the last separator. The loop leaves "/" and a drive root such as "C:\" whole, because
  // without the separator they would mean something else.
  std::string clean = pathText(toPath(folder).lexically_normal());
  while (clean.size() > 1 && isSeparator(clean.back()) && !(clean.size() == 3 && clean[1] == ':')) clean.pop_back();
  return clean.empty() ? "." : clean;
}

}  // namespace

// Yields true or an error, never false, so callers test the Result itself. Only a missing path is
// an error: one that cannot be examined for another reason, such as denied access, counts as
// existing.
Result<bool> PathExist(const std::string& path) {
  std::error_code ec;
  (void)fs::status(toPath(TrimSpace(path)), ec);
  if (ec == std::errc::no_such_file_or_directory) {
    return fail("stat %s: %s", path, platform::errorText(ec));
  }
  return true;
}

Result<std::string> ReadWholeFile(const std::string& path) {
  // A device or a pipe may never end (/dev/zero): only files and folders
  // are opened, and a folder fails at its read.
  std::error_code ec;
  // When the status cannot be read, the type matches none of those refused, and the open below
  // reports the reason.
  fs::file_type type = fs::status(toPath(path), ec).type();
  if (type == fs::file_type::character || type == fs::file_type::block || type == fs::file_type::fifo ||
      type == fs::file_type::socket) {
    return fail("read %s: not a regular file", path);
  }
  FilePtr file(platform::openFile(path, "rb"));
  if (!file) return fail("open %s: %s", path, platform::lastErrorText());
  std::string content;
  char buffer[64 * 1024];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) content.append(buffer, got);
  // fread returns 0 both at the end and on an error; only ferror tells a complete file from a
  // broken read.
  if (std::ferror(file.get())) return fail("read %s: %s", path, platform::lastErrorText());
  return content;
}

Result<std::string> GetFileContent(const std::string& filePath) {
  if (auto exists = PathExist(filePath); !exists) return std::unexpected(exists.error());
  auto content = ReadWholeFile(filePath);
  if (!content) return content;
  return TrimSpace(*content);
}

Result<std::int64_t> GetFileSize(const std::string& path) {
  if (auto exists = PathExist(path); !exists) return std::unexpected(exists.error());
  std::error_code ec;
  auto size = fs::file_size(toPath(path), ec);
  if (ec) return fail("stat %s: %s", path, platform::errorText(ec));
  return static_cast<std::int64_t>(size);
}

// Works on the text alone and takes both kinds of separator on every system. Only the last
// extension goes: "/a/b.tar.gz" gives "b.tar".
std::string FileNameWithoutExt(const std::string& fileName) {
  std::string name = fileName;
  for (std::size_t i = name.size(); i > 0; --i) {
    // A dot in a folder's name is no extension: "dir.d/name" gives "name".
    if (isSeparator(name[i - 1])) break;
    if (name[i - 1] == '.') {
      name.resize(i - 1);
      break;
    }
  }
  // Reached with a name such as ".profile", whose only dot is its first character.
  if (name.empty()) return ".";
  while (!name.empty() && isSeparator(name.back())) name.pop_back();
  // Drops a drive prefix, so "C:report.txt" gives "report".
  if (name.size() >= 2 && name[1] == ':') name.erase(0, 2);
  auto last = name.find_last_of("/\\");
  if (last != std::string::npos) name.erase(0, last + 1);
  // Nothing is left when the path was only a root, such as "/" or "C:\".
  return name.empty() ? "\\" : name;
}

Result<std::string> GetLatestFile(const std::string& folderPath) {
  std::string root = ReplacePathSeparator(folderPath);
  auto rootInfo = platform::examine(root);
  if (!rootInfo) return std::unexpected(rootInfo.error());
  NewestFileWalk walk;
  // The path may name a file, which is then the only candidate; a folder is ignored here and
  // walked below.
  walk.consider(root, *rootInfo);
  if (rootInfo->isDirectory) {
    if (auto walked = walk.walkFolder(cleanFolder(root)); !walked) return std::unexpected(walked.error());
  }
  return ReplacePathSeparator(walk.latestFile);
}

// Returns what follows searchString on the first line that starts with it once trimmed. An empty
// result means either no such line or nothing after the text.
std::string FindAfterStringInTextFile(const std::string& path, const std::string& searchString,
                                      const std::string& logPrefix) {
  FilePtr file(platform::openFile(path, "rb"));
  if (!file) {
    logger::LogOutput(format("Ошибка открытия файла: %s", "open " + path + ": " + platform::lastErrorText()), logPrefix,
                      true);
  }
  // A line of 64 KiB or more, its end included, stops the reading.
  constexpr std::size_t kMaxLine = 64 * 1024;
  std::string line;
  int c = 0;
  bool more = true;
  while (more) {
    line.clear();
    while ((c = std::fgetc(file.get())) != EOF && c != '\n') {
      line += static_cast<char>(c);
      // Gives up on the whole file, even if a later line would match, so memory use stays bounded.
      if (line.size() >= kMaxLine) return "";
    }
    more = c != EOF;
    // A file that ends in a line break leaves an empty piece here, which is no line; a last line
    // without a break is still tested.
    if (!more && line.empty()) break;
    std::string trimmed = TrimSpace(line);
    if (trimmed.starts_with(searchString)) return trimmed.substr(searchString.size());
  }
  return "";
}

}  // namespace common
