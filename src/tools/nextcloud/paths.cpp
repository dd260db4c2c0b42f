/*
 * Builds addresses as pairs: wire, escaped for requests, and shown, unescaped and with the
 * password hidden, for messages. rootCloudFolder starts a pair and appendPath extends both halves,
 * so createFolder can go down level by level.
 */
#include "base/text.hpp"
#include "lib/transfer/urls.hpp"
#include "tools/logger/logger.hpp"
#include "tools/nextcloud/nextcloud.hpp"

namespace nextcloud {

const std::string logPrefix = "[Nextcloud]";
const std::string webdavSuffix = "dav/files";
const std::string downloadSuffix = "webdav";

void logServer(const config::Nextcloud& settings) {
  logger::LogOutput("Адрес файлообменника: " + base::HideURLPassword(settings.NextcloudURL), logPrefix);
  logger::LogOutput("Пользователь: " + settings.Login, logPrefix);
}

RequestURL rootCloudFolder(const std::string& nextcloudURL, const std::string& login) {
  return {transfer::urls::EscapeURL(nextcloudURL) + "/remote.php/" + webdavSuffix + "/" +
              transfer::urls::EscapePathSegment(login),
          base::format("%s/remote.php/%s/%s", base::HideURLPassword(nextcloudURL), webdavSuffix, login)};
}

std::string folderCloud(const std::string& id, const std::string& hostname, const std::string& dirname) {
  return base::format("PLNQ/Sync/%s/%s/%s", id, hostname, dirname);
}

RequestURL appendPath(const RequestURL& url, const std::string& path) {
  RequestURL joined{url.wire, url.shown + "/" + path};
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    joined.wire += '/';
    // Escaped per segment, so the slashes stay separators. For the last segment slash is npos and
    // the count is huge, which substr cuts at the end; an empty path adds just "/".
    joined.wire += transfer::urls::EscapePathSegment(path.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return joined;
}

std::string browserLink(const std::string& fileURL, const std::string& login) {
  // With login "ann", ".../dav/files/ann/x" becomes ".../webdav/x"; without a match the address
  // returns unchanged. The login is compared unescaped, as the shown form holds it.
  const std::string from = base::format("%s/%s", webdavSuffix, login);
  std::string link;
  std::size_t start = 0;
  for (std::size_t at = fileURL.find(from); at != std::string::npos; at = fileURL.find(from, start)) {
    link += fileURL.substr(start, at - start) + downloadSuffix;
    start = at + from.size();
  }
  return link + fileURL.substr(start);
}

}  // namespace nextcloud
