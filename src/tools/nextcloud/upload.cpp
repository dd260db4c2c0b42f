#include "tools/common/common.hpp"
#include "tools/common/filesAndFolders.hpp"
#include "tools/common/network.hpp"
#include "tools/common/sourceFile.hpp"
#include "tools/common/uploadNaming.hpp"
#include "tools/logger/logger.hpp"
#include "tools/nextcloud/nextcloud.hpp"

namespace nextcloud {

namespace {

void log(const std::string& text) { logger::LogOutput(text, logPrefix); }

[[noreturn]] void fatal(const std::string& text) {
  logger::LogOutput(text, logPrefix, true);
  logger::exitProcess(1);
}

// One PUT for a file up to the chunk threshold; above it, chunks, unless
// the server has no chunking endpoint. Both write the same lines.
common::Status sendSource(const config::Nextcloud& settings, const common::SourceFile& source,
                          const common::RequestURL& fileURL) {
  const common::PartSettings chunks = chunkSettings();
  if (source.opened.size <= chunks.threshold) {
    return common::UploadFileToURL(source, fileURL, settings.Login, settings.Password, logPrefix);
  }
  common::LogUploadStart(source, fileURL, logPrefix);
  auto sent = [&]() -> common::Result<Chunked> {
    auto id = newUploadId();
    if (!id) return std::unexpected(id.error());
    common::RequestURL folder = uploadFolder(settings.NextcloudURL, settings.Login, *id);
    return uploadInChunks(source, fileURL, folder, settings.Login, settings.Password, chunks);
  }();
  if (!sent) {
    fatal("Ошибка: " + common::Error::wrap(sent.error(), "загрузка частями по адресу %s: %w", fileURL.shown).text());
  }
  if (*sent == Chunked::NotSupported) {
    return common::PutFileToURL(source, fileURL, settings.Login, settings.Password, logPrefix);
  }
  return {};
}

common::Status sendFile(const config::GlobalConf& g, const std::string& entry, const common::RequestURL& root,
                        const std::string& hostname) {
  const config::NextcloudUpload& upload = g.Nextcloud.Upload;
  std::string file = common::ReplacePathSeparator(entry);
  std::string fileName =
      common::UploadFileName(file, upload.Postfix, !common::IsBlank(upload.File), !common::IsBlank(upload.Dir));
  log("Имя файла для файлообменника: " + fileName);
  std::string folders = folderCloud(upload.Id, hostname, upload.Dirname);
  common::RequestURL fileURL = appendPath(appendPath(root, folders), fileName);
  log("Загрузка файла по URL: " + fileURL.shown);
  // Opened before any request: a file that cannot be read (on Windows, one
  // that another program still writes) ends the run before the server is asked.
  auto source = common::OpenSourceFile(file);
  if (!source) {
    logger::LogOutput("Ошибка открытия файла: " + source.error().text(), logPrefix, true);
    logger::exitProcess(1);
  }
  // A server that cannot be reached shows again, and ends the run, in the
  // upload right after.
  (void)createFolder(root, folders, g.Nextcloud.Login, g.Nextcloud.Password);
  if (auto sent = sendSource(g.Nextcloud, *source, fileURL); !sent) return sent;
  log(common::format("Файл %s загружен", file));
  log(common::format("Ссылка на файл: %s", browserLink(fileURL.shown, g.Nextcloud.Login)));
  return {};
}

}  // namespace

common::Status Upload(config::GlobalConf g) {
  auto checked = checkConfigs(std::move(g));
  if (!checked) return std::unexpected(checked.error());
  const config::GlobalConf& conf = *checked;
  std::string hostname = common::GetHostname();
  log("Имя сервера: " + hostname);
  common::RequestURL root = rootCloudFolder(conf.Nextcloud.NextcloudURL, conf.Nextcloud.Login);
  auto files = common::FilesToUpload(conf.Nextcloud.Upload.File, conf.Nextcloud.Upload.Dir, logPrefix);
  if (!files) return std::unexpected(files.error());
  for (const std::string& entry : *files) {
    if (common::IsBlank(entry)) continue;
    if (auto sent = sendFile(conf, entry, root, hostname); !sent) return sent;
  }
  log("Загрузка завершена");
  return {};
}

}  // namespace nextcloud
