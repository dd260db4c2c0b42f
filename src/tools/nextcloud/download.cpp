/*
 * Passes the settings through checkConfigs, then hands one address, a destination folder and the
 * login with its password to the network download, whose status becomes the result.
 */
#include "base/text.hpp"
#include "tools/logger/logger.hpp"
#include "tools/network/network.hpp"
#include "tools/nextcloud/nextcloud.hpp"

namespace nextcloud {

base::Status Download(config::GlobalConf g) {
  auto checked = checkConfigs(std::move(g));
  if (!checked) return std::unexpected(checked.error());
  // A reference into checked, which has to outlive it.
  const config::Nextcloud& nc = checked->Nextcloud;
  const std::string& link = nc.Download.URL;
  std::string destination = base::ReplacePathSeparator(nc.Download.Dest);
  logger::LogOutput("Скачиваем файл по URL: " + base::HideURLPassword(link), logPrefix);
  logger::LogOutput("Сохраняем в папку: " + nc.Download.Dest, logPrefix);
  return network::DownloadFileByURL(link, destination, nc.Login, nc.Password, logPrefix);
}

}  // namespace nextcloud
