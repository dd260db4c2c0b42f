#include "base/quantity.hpp"
#include "base/text.hpp"
#include "tools/logger/logger.hpp"
#include "tools/nextcloud/byURL.hpp"
#include "tools/nextcloud/nextcloud.hpp"

namespace nextcloud {

base::Status Download(const config::Nextcloud& nc) {
  logServer(nc);
  const std::string& link = nc.Download.URL;
  std::string destination = base::ReplacePathSeparator(nc.Download.Dest);
  logger::LogOutput("Скачиваем файл по URL: " + base::HideURLPassword(link), logPrefix);
  logger::LogOutput("Сохраняем в папку: " + nc.Download.Dest, logPrefix);
  return DownloadFileByURL(link, destination, nc.Login, nc.Password, logPrefix,
                           base::ParseRate(nc.Download.LimitRate).value_or(0));
}

}  // namespace nextcloud
