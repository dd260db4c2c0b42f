/*
 * Settles which keys an S3 run uses and builds the names its files are stored under. Upload passes
 * its configuration through checkConfigs first and then works from the returned record, because
 * the keys from Vault exist only there.
 */
#include "base/format.hpp"
#include "base/text.hpp"
#include "tools/logger/logger.hpp"
#include "tools/s3/s3.hpp"
#include "tools/vault/vault.hpp"

namespace s3 {

const std::string logPrefix = "[S3]";

base::Result<config::GlobalConf> checkConfigs(config::GlobalConf g) {
  if (g.S3.SecretKey.empty()) {
    if (!g.UseVault)
      return base::fail("Не указан SecretKey для S3 и не указано использование vault для получения пароля");
    logger::LogOutput("Указано использование Vault, получаем логин и пароль из него", "[Vault]");
    if (g.ConfigFile.empty()) return base::fail("Не указан путь до файла настроек Vault для работы");
    auto keys = vault::GetS3Secrets(g.Vault, g);
    if (!keys) return std::unexpected(keys.error());
    // Both keys are replaced together, so an access id set in the configuration is dropped here.
    g.S3.AccessId = keys->AccessId;
    g.S3.SecretKey = keys->SecretKey;
  }
  logger::LogOutput("Адрес s3: " + base::HideURLPassword(g.S3.Url), logPrefix);
  logger::LogOutput("Access ID: " + g.S3.AccessId, logPrefix);
  return g;
}

// Parts a, b, c, d and file e give a/b/c/d/e; an empty Id would leave a//c/d/e.
std::string objectKey(const config::S3Upload& upload, const std::string& hostname, const std::string& fileName) {
  return base::format("%s/%s/%s/%s/%s", upload.DirPrefix, upload.Id, hostname, upload.DirName, fileName);
}

}  // namespace s3
