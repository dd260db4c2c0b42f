#pragma once
// Backups to an S3 bucket: the given files, then the newest file of each
// given folder, stored under <DirPrefix>/<Id>/<host>/<DirName>/<name>.

#include <string>

#include "base/error.hpp"
#include "config/config.hpp"
#include "tools/runReport/runReport.hpp"

namespace s3 {

extern const std::string logPrefix;  // "[S3]"

// The two information lines the command starts with: the service's address
// (its password hidden) and the access id.
void logServer(const config::S3& settings);

// Stores the files. The error of a file that cannot be stored is reported
// as base::Report::DatedStandardError: a date-stamped line on standard
// error, no log line; the files after it are not tried.
// The settings hold the keys (vault::S3WithCredentials). Each object
// found whole on the service is added to handled as it completes.
base::Status Upload(const config::S3& settings, runReport::Files& handled);

// The object key: DirPrefix/Id/hostname/DirName/fileName, nothing escaped.
std::string objectKey(const config::S3Upload& upload, const std::string& hostname, const std::string& fileName);

}  // namespace s3
