#include "tools/uploadNaming/uploadNaming.hpp"

#include <algorithm>

#include "base/quantity.hpp"
#include "base/text.hpp"
#include "tools/files/files.hpp"
#include "tools/logger/logger.hpp"

namespace uploadNaming {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::vector<std::string> SplitList(const std::string& option) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = option.find(',', start);
    std::string part = option.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!base::IsBlank(part)) parts.push_back(part);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

std::string FileExtension(const std::string& file) {
  for (std::size_t i = file.size(); i > 0; --i) {
    if (isSeparator(file[i - 1])) break;
    if (file[i - 1] == '.') return file.substr(i - 1);
  }
  return "";
}

// The last element of the path's folder part, with the trailing separators
// and a drive prefix set aside the way FileNameWithoutExt does.
std::string ParentFolderName(const std::string& file) {
  std::size_t lastSeparator = file.find_last_of("/\\");
  if (lastSeparator == std::string::npos) return ".";
  std::string folder = file.substr(0, lastSeparator);
  while (!folder.empty() && isSeparator(folder.back())) folder.pop_back();
  if (folder.size() >= 2 && folder[1] == ':') folder.erase(0, 2);
  if (folder.empty()) return "\\";
  std::size_t before = folder.find_last_of("/\\");
  return before == std::string::npos ? folder : folder.substr(before + 1);
}

std::string UploadFileName(const std::string& file, const std::string& postfix, bool filesOptionGiven,
                           bool dirsOptionGiven) {
  const std::string filenamePostfix = (postfix.empty() ? "" : "_" + postfix) + FileExtension(file);
  std::string fileName;
  if (filesOptionGiven) fileName = files::FileNameWithoutExt(file) + filenamePostfix;
  if (dirsOptionGiven) fileName = ParentFolderName(file) + filenamePostfix;
  return fileName;
}

base::Result<std::vector<std::string>> FilesToUpload(const std::string& filesOption, const std::string& dirsOption,
                                                     const std::string& maxAge, const std::string& logPrefix) {
  std::vector<std::string> files = SplitList(filesOption);
  std::vector<Dated> dated;
  for (const std::string& listed : files) {
    std::string file = base::ReplacePathSeparator(listed);
    dated.push_back({"", file, std::nullopt});
    if (maxAge.empty()) continue;
    // A file that cannot be examined is left to the send, whose error the
    // run ends with as it does without --max-age.
    if (auto modified = files::FileModifiedSeconds(file)) dated.back().modifiedSeconds = *modified;
  }
  for (const std::string& listed : SplitList(dirsOption)) {
    std::string folder = base::ReplacePathSeparator(listed);
    logger::LogOutput("Будем искать самый актуальный файл в папке: " + folder, logPrefix);
    auto latest = files::GetLatestFile(folder);
    if (!latest) return base::fail(base::Error::wrap(latest.error(), "Ошибка в получении актуального файла: %w"));
    logger::LogOutput("Самый актуальный файл: " + latest->path, logPrefix);
    files.push_back(latest->path);
    dated.push_back({folder, latest->path, latest->modifiedSeconds});
  }
  if (maxAge.empty()) return files;
  // The parser and the configuration reader have refused any other form.
  auto limit = base::ParseDuration(maxAge);
  if (!limit) return base::fail("--max-age: expected a duration such as 36h, 90m or 2d but got %q", maxAge);
  // Read after the scan, which may take long over a large tree.
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  if (auto fresh = CheckMaxAge(dated, maxAge, *limit, now.count()); !fresh) return std::unexpected(fresh.error());
  return files;
}

base::Status CheckMaxAge(const std::vector<Dated>& entries, const std::string& maxAgeText, std::chrono::seconds maxAge,
                         std::int64_t nowSeconds) {
  for (const Dated& entry : entries) {
    if (entry.file.empty()) {
      return base::fail("В папке %s нет ни одного файла, а задан --max-age %s", entry.folder, maxAgeText);
    }
    if (!entry.modifiedSeconds) continue;
    std::chrono::seconds age(std::max<std::int64_t>(0, nowSeconds - *entry.modifiedSeconds));
    if (age <= maxAge) continue;
    if (entry.folder.empty()) {
      return base::fail("Файл %s изменён %s назад, больше --max-age %s", entry.file, base::AgeText(age), maxAgeText);
    }
    return base::fail("В папке %s самый новый файл %s изменён %s назад, больше --max-age %s", entry.folder, entry.file,
                      base::AgeText(age), maxAgeText);
  }
  return {};
}

base::Status CheckDistinctRemoteNames(const std::vector<RemoteName>& names) {
  for (std::size_t later = 1; later < names.size(); ++later) {
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      const RemoteName& a = names[earlier];
      const RemoteName& b = names[later];
      if (a.remote != b.remote || a.file == b.file) continue;
      return base::fail("Файлы %s и %s получили бы на сервере одно имя %s; переименуйте папку или файл", a.file, b.file,
                        b.shown);
    }
  }
  return {};
}

}  // namespace uploadNaming
