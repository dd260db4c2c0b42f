// Windows paths taken apart as text, whatever system the program runs on:
// the platform's programs and the web servers report Windows paths.

#include <string>
#include <vector>

#include "tools/files/files.hpp"

namespace files {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// A drive prefix such as "C:" at the start of a path, or nothing.
std::string drivePrefix(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  return {};
}

// Joins cleaned elements of a path; ".." climbs out of the element before it,
// and never above the root of an absolute path.
std::string cleanElements(const std::string& rest, bool rooted) {
  std::vector<std::string> kept;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    std::string element = rest.substr(start, end - start);
    if (element == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
      }
    } else if (!element.empty() && element != ".") {
      kept.push_back(element);
    }
    start = end + 1;
  }
  std::string out = rooted ? "\\" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) out += (i == 0 ? "" : "\\") + kept[i];
  return out;
}

}  // namespace

std::string WindowsDir(const std::string& path) {
  std::string drive = drivePrefix(path);
  std::string rest = path.substr(drive.size());
  std::size_t last = rest.find_last_of("\\/");
  if (last == std::string::npos) return drive + ".";
  bool rooted = isSeparator(rest[0]);
  std::string folder = cleanElements(rest.substr(0, last + 1), rooted);
  if (folder.empty()) folder = ".";
  return drive + folder;
}

}  // namespace files
