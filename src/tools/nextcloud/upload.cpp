#include <chrono>

#include "base/quantity.hpp"
#include "base/text.hpp"
#include "lib/transfer/sourceFile.hpp"
#include "platform/host.hpp"
#include "tools/files/files.hpp"
#include "tools/logger/logger.hpp"
#include "tools/nextcloud/byURL.hpp"
#include "tools/nextcloud/nextcloud.hpp"
#include "tools/uploadNaming/uploadNaming.hpp"

namespace nextcloud {

namespace {

void log(const std::string& text) { logger::LogOutput(text, logPrefix); }

// One PUT for a file up to the chunk threshold; above it, chunks, unless
// the server has no chunking endpoint. Both write the same lines. Tells
// how the file was found whole on the server.
base::Result<runReport::Check> sendSource(const config::Nextcloud& settings, const transfer::SourceFile& source,
                                          const RequestURL& fileURL) {
  const transfer::PartSettings chunks = chunkSettings();
  const std::int64_t limitRate = base::ParseRate(settings.Upload.LimitRate).value_or(0);
  auto putWhole = [&](base::Status put) -> base::Result<runReport::Check> {
    if (!put) return std::unexpected(put.error());
    return runReport::Check::StoredSize;
  };
  if (source.opened.size <= chunks.threshold) {
    return putWhole(UploadFileToURL(source, fileURL, settings.Login, settings.Password, logPrefix, limitRate));
  }
  LogUploadStart(source, fileURL, logPrefix);
  auto sent = [&]() -> base::Result<Chunked> {
    auto id = newUploadId();
    if (!id) return std::unexpected(id.error());
    RequestURL folder = uploadFolder(settings.NextcloudURL, settings.Login, *id);
    return uploadInChunks(source, fileURL, folder, settings.Login, settings.Password, chunks, limitRate);
  }();
  if (!sent) {
    return base::fail(base::Error::wrap(sent.error(), "Ошибка: загрузка частями по адресу %s: %w", fileURL.shown));
  }
  switch (*sent) {
    case Chunked::NotSupported:
      return putWhole(PutFileToURL(source, fileURL, settings.Login, settings.Password, logPrefix, limitRate));
    case Chunked::FoundJoined: return runReport::Check::JoinedFileFound;
    case Chunked::Stored: break;
  }
  return runReport::Check::StoredSize;
}

// A file to send and where it goes.
struct Target {
  std::string file;
  std::string fileName;
  std::string folders;
  RequestURL url;
};

Target targetOf(const config::NextcloudUpload& upload, const std::string& entry, const RequestURL& root,
                const std::string& hostname) {
  Target target;
  target.file = base::ReplacePathSeparator(entry);
  target.fileName = uploadNaming::UploadFileName(target.file, upload.Postfix, !base::IsBlank(upload.File),
                                                 !base::IsBlank(upload.Dir));
  target.folders = folderCloud(upload.Id, hostname, upload.Dirname);
  target.url = appendPath(appendPath(root, target.folders), target.fileName);
  return target;
}

base::Status sendFile(const config::Nextcloud& settings, const Target& target, const RequestURL& root,
                      runReport::Files& handled) {
  const auto started = std::chrono::steady_clock::now();
  log("Имя файла для файлообменника: " + target.fileName);
  log("Загрузка файла по URL: " + target.url.shown);
  // Opened before any request: a file that cannot be read (on Windows, one
  // that another program still writes) ends the run before the server is asked.
  auto source = transfer::OpenSourceFile(target.file);
  if (!source) return base::fail(base::Error::wrap(source.error(), "Ошибка открытия файла: %w"));
  // A server that gave no answer for a folder (Folders::NoAnswer) shows
  // again, and ends the run, in the upload right after.
  if (auto made = createFolder(root, target.folders, settings.Login, settings.Password); !made) {
    return base::fail(made.error());
  }
  auto sent = sendSource(settings, *source, target.url);
  if (!sent) return std::unexpected(sent.error());
  handled.push_back(
      {target.file, target.url.shown, source->opened.size, runReport::secondsSince(started), *sent, "", false});
  log(base::format("Файл %s загружен", target.file));
  log(base::format("Ссылка на файл: %s", browserLink(target.url.shown, settings.Login)));
  return {};
}

}  // namespace

base::Status Upload(const config::Nextcloud& settings, runReport::Files& handled) {
  logServer(settings);
  auto hostname = platform::GetHostname();
  if (!hostname) return base::fail(hostname.error());
  log("Имя сервера: " + *hostname);
  RequestURL root = rootCloudFolder(settings.NextcloudURL, settings.Login);
  auto files =
      uploadNaming::FilesToUpload(settings.Upload.File, settings.Upload.Dir, settings.Upload.MaxAge, logPrefix);
  if (!files) return std::unexpected(files.error());
  // Every name is known before the first request, so that two files that
  // would land on one address stop the run with nothing sent.
  std::vector<Target> targets;
  std::vector<uploadNaming::RemoteName> names;
  for (const std::string& entry : *files) {
    if (base::IsBlank(entry)) continue;
    targets.push_back(targetOf(settings.Upload, entry, root, *hostname));
    const Target& target = targets.back();
    names.push_back({target.file, target.folders + "/" + target.fileName, target.url.shown});
  }
  if (auto distinct = uploadNaming::CheckDistinctRemoteNames(names); !distinct) return distinct;
  for (const Target& target : targets) {
    if (auto sent = sendFile(settings, target, root, handled); !sent) return sent;
  }
  log("Загрузка завершена");
  return {};
}

}  // namespace nextcloud
