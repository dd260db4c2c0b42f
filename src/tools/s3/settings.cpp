#include "base/format.hpp"
#include "base/text.hpp"
#include "tools/logger/logger.hpp"
#include "tools/s3/s3.hpp"

namespace s3 {

const std::string logPrefix = "[S3]";

void logServer(const config::S3& settings) {
  logger::LogOutput("Адрес s3: " + base::HideURLPassword(settings.Url), logPrefix);
  logger::LogOutput("Access ID: " + settings.AccessId, logPrefix);
}

// Parts a, b, c, d and file e give a/b/c/d/e; an empty Id would leave a//c/d/e.
std::string objectKey(const config::S3Upload& upload, const std::string& hostname, const std::string& fileName) {
  return base::format("%s/%s/%s/%s/%s", upload.DirPrefix, upload.Id, hostname, upload.DirName, fileName);
}

}  // namespace s3
