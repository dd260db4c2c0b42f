/*
 * Runs one download from the settings through DownloadFileByURL and turns its result into one
 * entry of handled, which stays untouched when an error is returned instead.
 */
#include <chrono>

#include "base/quantity.hpp"
#include "base/text.hpp"
#include "tools/logger/logger.hpp"
#include "tools/nextcloud/byURL.hpp"
#include "tools/nextcloud/nextcloud.hpp"

namespace nextcloud {

base::Status Download(const config::Nextcloud& nc, runReport::Files& handled) {
  const auto started = std::chrono::steady_clock::now();
  logServer(nc);
  const std::string& link = nc.Download.URL;
  std::string destination = base::ReplacePathSeparator(nc.Download.Dest);
  logger::LogOutput("Скачиваем файл по URL: " + base::HideURLPassword(link), logPrefix);
  logger::LogOutput("Сохраняем в папку: " + nc.Download.Dest, logPrefix);
  // A rate that does not parse becomes 0, which DownloadFileByURL takes as no limit.
  auto downloaded = DownloadFileByURL(link, destination, nc.Login, nc.Password, logPrefix,
                                      base::ParseRate(nc.Download.LimitRate).value_or(0));
  if (!downloaded) return std::unexpected(downloaded.error());
  // The time includes the HEAD request; if that stated no length, there was no size to check
  // against.
  handled.push_back({downloaded->path, base::HideURLPassword(link), downloaded->bytes, runReport::secondsSince(started),
                     downloaded->sizeStated ? runReport::Check::StatedSize : runReport::Check::None, "", false});
  return {};
}

}  // namespace nextcloud
