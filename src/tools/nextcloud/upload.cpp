#include "base/text.hpp"
#include "lib/transfer/sourceFile.hpp"
#include "tools/files/files.hpp"
#include "tools/host/host.hpp"
#include "tools/logger/logger.hpp"
#include "tools/network/network.hpp"
#include "tools/network/uploadNaming.hpp"
#include "tools/nextcloud/nextcloud.hpp"

namespace nextcloud {

namespace {

void log(const std::string& text) { logger::LogOutput(text, logPrefix); }

// One PUT for a file up to the chunk threshold; above it, chunks, unless
// the server has no chunking endpoint. Both write the same lines; every
// failure ends the run.
void sendSource(const config::Nextcloud& settings, const transfer::SourceFile& source,
                const network::RequestURL& fileURL) {
  const transfer::PartSettings chunks = chunkSettings();
  if (source.opened.size <= chunks.threshold) {
    network::UploadFileToURL(source, fileURL, settings.Login, settings.Password, logPrefix);
    return;
  }
  network::LogUploadStart(source, fileURL, logPrefix);
  auto sent = [&]() -> base::Result<Chunked> {
    auto id = newUploadId();
    if (!id) return std::unexpected(id.error());
    network::RequestURL folder = uploadFolder(settings.NextcloudURL, settings.Login, *id);
    return uploadInChunks(source, fileURL, folder, settings.Login, settings.Password, chunks);
  }();
  if (!sent) {
    logger::Fatal(
        "Ошибка: " + base::Error::wrap(sent.error(), "загрузка частями по адресу %s: %w", fileURL.shown).text(),
        logPrefix);
  }
  if (*sent == Chunked::NotSupported)
    network::PutFileToURL(source, fileURL, settings.Login, settings.Password, logPrefix);
}

// A file to send and where it goes.
struct Target {
  std::string file;
  std::string fileName;
  std::string folders;
  network::RequestURL url;
};

Target targetOf(const config::GlobalConf& g, const std::string& entry, const network::RequestURL& root,
                const std::string& hostname) {
  const config::NextcloudUpload& upload = g.Nextcloud.Upload;
  Target target;
  target.file = base::ReplacePathSeparator(entry);
  target.fileName =
      network::UploadFileName(target.file, upload.Postfix, !base::IsBlank(upload.File), !base::IsBlank(upload.Dir));
  target.folders = folderCloud(upload.Id, hostname, upload.Dirname);
  target.url = appendPath(appendPath(root, target.folders), target.fileName);
  return target;
}

void sendFile(const config::GlobalConf& g, const Target& target, const network::RequestURL& root) {
  log("Имя файла для файлообменника: " + target.fileName);
  log("Загрузка файла по URL: " + target.url.shown);
  // Opened before any request: a file that cannot be read (on Windows, one
  // that another program still writes) ends the run before the server is asked.
  auto source = transfer::OpenSourceFile(target.file);
  if (!source) logger::Fatal("Ошибка открытия файла: " + source.error().text(), logPrefix);
  // A server that cannot be reached shows again, and ends the run, in the
  // upload right after.
  (void)createFolder(root, target.folders, g.Nextcloud.Login, g.Nextcloud.Password);
  sendSource(g.Nextcloud, *source, target.url);
  log(base::format("Файл %s загружен", target.file));
  log(base::format("Ссылка на файл: %s", browserLink(target.url.shown, g.Nextcloud.Login)));
}

}  // namespace

base::Status Upload(config::GlobalConf g) {
  auto checked = checkConfigs(std::move(g));
  if (!checked) return std::unexpected(checked.error());
  const config::GlobalConf& conf = *checked;
  std::string hostname = host::GetHostname();
  log("Имя сервера: " + hostname);
  network::RequestURL root = rootCloudFolder(conf.Nextcloud.NextcloudURL, conf.Nextcloud.Login);
  auto files = network::FilesToUpload(conf.Nextcloud.Upload.File, conf.Nextcloud.Upload.Dir, logPrefix);
  if (!files) return std::unexpected(files.error());
  // Every name is known before the first request, so that two files that
  // would land on one address stop the run with nothing sent.
  std::vector<Target> targets;
  std::vector<network::RemoteName> names;
  for (const std::string& entry : *files) {
    if (base::IsBlank(entry)) continue;
    targets.push_back(targetOf(conf, entry, root, hostname));
    const Target& target = targets.back();
    names.push_back({target.file, target.folders + "/" + target.fileName, target.url.shown});
  }
  if (auto distinct = network::CheckDistinctRemoteNames(names); !distinct) return distinct;
  for (const Target& target : targets) sendFile(conf, target, root);
  log("Загрузка завершена");
  return {};
}

}  // namespace nextcloud
