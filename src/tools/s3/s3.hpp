#pragma once
// Backups to an S3 bucket: the given files, then the newest file of each
// given folder, stored under <DirPrefix>/<Id>/<host>/<DirName>/<name>.

#include <string>

#include "base/error.hpp"
#include "config/config.hpp"

namespace s3 {

extern const std::string logPrefix;  // "[S3]"

// The record with the keys filled in: the given secret key, or both keys
// from Vault when no secret key is given and Vault use is on.
base::Result<config::GlobalConf> checkConfigs(config::GlobalConf g);

// Stores the files. The error of a file that cannot be stored is reported
// as base::Report::DatedStandardError: a date-stamped line on standard
// error, no log line; the files after it are not tried.
base::Status Upload(config::GlobalConf g);

// The object key: DirPrefix/Id/hostname/DirName/fileName, nothing escaped.
std::string objectKey(const config::S3Upload& upload, const std::string& hostname, const std::string& fileName);

}  // namespace s3
