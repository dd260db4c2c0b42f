#pragma once
// The report of one run for monitoring (--report FILE): what ran, when, how
// it ended, and each file an upload or a download handled, written at the
// run's end as one JSON document, or in Prometheus' text format for a FILE
// ending in ".prom", put in FILE's place in one step so that a reader never
// sees half of one.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace runReport {

extern const std::string logPrefix;  // "[Отчёт]"

// How the server was found to hold, or to have sent, the whole file.
enum class Check {
  StoredSize,       // Nextcloud: the size it stores, asked with PROPFIND, is the size sent
  JoinedFileFound,  // Nextcloud: the answer to the joining MOVE was lost and the joined file of the size sent was found
  ObjectHead,       // S3: the size (and ETag) of the stored object, asked with HEAD
  StatedSize,       // download: as many bytes arrived as the server stated
  None,             // download: the server stated no size, nothing to hold the bytes against
};

// One file sent or fetched whole, recorded as it completes, so that a run
// failing on a later file still reports it.
struct FileRecord {
  std::string localPath;
  std::string remoteAddress;  // as the logs show it, a password hidden
  std::int64_t bytes = 0;
  double seconds = 0;
  Check check = Check::None;
  std::string etag;          // ObjectHead: the object's ETag as HEAD named it, without quotes
  bool etagMatched = false;  // ObjectHead: the ETag was the digest of the bytes sent (not for KMS-encrypted objects)
};
using Files = std::vector<FileRecord>;

// Everything a report tells of a run.
struct RunFacts {
  std::string version;
  std::string command;  // "nextcloud upload"
  std::chrono::system_clock::time_point start;
  std::chrono::system_clock::time_point end;
  int exitCode = 0;
  std::string error;  // the run's error line as the console shows it; empty on success
  Files files;
};

// Seconds since a moment of the steady clock, for FileRecord::seconds.
double secondsSince(std::chrono::steady_clock::time_point started);

// The JSON document of a run (UTF-8, keys in a fixed order, ending with a
// line feed). Every text has the password of any address in it hidden.
std::string JsonDocument(const RunFacts& facts);

// The same facts in Prometheus' text exposition format, for the node
// exporter's textfile collector; every series carries the command and the
// report's own name (reportName: the file's name without ".prom"), so that
// two jobs of one command on one host never give one series twice.
std::string PrometheusText(const RunFacts& facts, std::string_view reportName);

// The report's text for path: Prometheus' format when the name ends in
// ".prom", JSON otherwise.
std::string ReportText(const std::string& path, const RunFacts& facts);

// Puts text in place of the file at path in one step: a new file of an
// unguessable name beside it, created only if no file has that name, is
// written, flushed to the disk and renamed over path. A failure leaves an
// earlier file at path as it was and removes the new one.
base::Status ReplaceWithText(const std::string& path, std::string_view text);

// Writes the run's report to path; the error is the line to report
// ("Не удалось записать отчёт о запуске в файл …").
base::Status Write(const std::string& path, const RunFacts& facts);

}  // namespace runReport
