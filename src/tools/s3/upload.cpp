#include <chrono>
#include <optional>
#include <vector>

#include "base/quantity.hpp"
#include "base/text.hpp"
#include "lib/s3client/client.hpp"
#include "platform/host.hpp"
#include "tools/files/files.hpp"
#include "tools/logger/logger.hpp"
#include "tools/progress/outage.hpp"
#include "tools/progress/progress.hpp"
#include "tools/s3/s3.hpp"
#include "tools/uploadNaming/uploadNaming.hpp"

namespace s3 {

namespace {

constexpr const char* kContentType = "application/octet-stream";

void log(const std::string& text) { logger::LogOutput(text, logPrefix); }

// Stores one file, drawing the progress line over all of its bytes (and
// the rate, when the upload is held to one).
base::Result<s3client::UploadInfo> store(s3client::Client& client, const std::string& bucket, const std::string& key,
                                         const std::string& file, std::int64_t limitRate) {
  std::optional<progress::UploadProgress> progress;
  s3client::FileUpload upload{bucket, key, file, kContentType, {}, {}, {}, limitRate};
  upload.onStart = [&progress, limitRate](std::int64_t total) {
    progress.emplace(total);
    if (limitRate > 0) progress->showRate();
    progress->start();
  };
  upload.onBytesSent = [&progress](std::int64_t bytes) { progress->add(bytes); };
  upload.onOutage = [&progress](const std::string& what, transfer::Milliseconds wait) {
    progress::OutageNotice(progress ? &*progress : nullptr, logPrefix)(what, wait);
  };
  auto stored = s3client::PutFile(client, upload);
  if (progress) progress->finish();
  return stored;
}

// A file to store, its object key and its address as the log shows it.
struct Target {
  std::string file;
  std::string key;
  std::string shown;
};

Target targetOf(const config::S3& settings, const std::string& entry, const std::string& hostname) {
  const config::S3Upload& upload = settings.Upload;
  Target target;
  target.file = base::ReplacePathSeparator(entry);
  std::string fileName = uploadNaming::UploadFileName(target.file, upload.Postfix, !base::IsBlank(upload.File),
                                                      !base::IsBlank(upload.DirScan));
  std::string rootCloudFolder = base::format("https://%s/%s", settings.Url, settings.Bucket);
  target.key = objectKey(upload, hostname, fileName);
  target.shown = base::format("%s/%s", rootCloudFolder, target.key);
  return target;
}

// An ETag without the quotes around it, as a report shows it.
std::string unquoted(const std::string& etag) {
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') return etag.substr(1, etag.size() - 2);
  return etag;
}

// A failed store is reported on standard error only, with the date and time
// in front (base::Report::DatedStandardError), and ends the run.
base::Status storeFile(s3client::Client& client, const config::S3& settings, const Target& target,
                       runReport::Files& handled) {
  const auto started = std::chrono::steady_clock::now();
  log("Полный путь до файла на s3: " + target.shown);
  auto stored =
      store(client, settings.Bucket, target.key, target.file, base::ParseRate(settings.Upload.LimitRate).value_or(0));
  if (!stored) return base::fail(stored.error().reportedAs(base::Report::DatedStandardError));
  handled.push_back({target.file, target.shown, stored->Size, runReport::secondsSince(started),
                     runReport::Check::ObjectHead, unquoted(stored->ETag), stored->ETagMatched});
  log(base::format("Файл %s размером %d загружен", target.file, stored->Size));
  return {};
}

}  // namespace

base::Status Upload(const config::S3& settings, runReport::Files& handled) {
  logServer(settings);
  auto hostname = platform::GetHostname();
  if (!hostname) return base::fail(hostname.error());
  log("Имя сервера: " + *hostname);
  auto client = s3client::NewClient(settings.Url, {settings.AccessId, settings.SecretKey});
  if (!client) return base::fail(client.error());
  auto files =
      uploadNaming::FilesToUpload(settings.Upload.File, settings.Upload.DirScan, settings.Upload.MaxAge, logPrefix);
  if (!files) return std::unexpected(files.error());
  // Every key is known before the first request, so that two files that
  // would be stored under one key stop the run with nothing stored.
  std::vector<Target> targets;
  std::vector<uploadNaming::RemoteName> names;
  for (const std::string& entry : *files) {
    if (base::IsBlank(entry)) continue;
    targets.push_back(targetOf(settings, entry, *hostname));
    names.push_back({targets.back().file, targets.back().key, targets.back().shown});
  }
  if (auto distinct = uploadNaming::CheckDistinctRemoteNames(names); !distinct) return distinct;
  for (const Target& target : targets) {
    if (auto stored = storeFile(*client, settings, target, handled); !stored) return stored;
  }
  return {};
}

}  // namespace s3
