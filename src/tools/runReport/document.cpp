// The report's texts: the JSON document and Prometheus' text format, made
// from the facts of a run alone.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "platform/clock.hpp"
#include "tools/runReport/runReport.hpp"

namespace runReport {

const std::string logPrefix = "[Отчёт]";

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;

std::int64_t unixSeconds(Clock::time_point moment) {
  return std::chrono::floor<std::chrono::seconds>(moment.time_since_epoch()).count();
}

double unixSecondsExact(Clock::time_point moment) {
  return std::chrono::duration<double>(moment.time_since_epoch()).count();
}

// Milliseconds are as fine as a run's times are worth; rounded so, a number
// is written as "7.25", not as the nearest double's seventeen digits.
double milliRounded(double seconds) { return std::round(seconds * 1000) / 1000; }

// A clock set back during the run gives no negative duration.
double durationOf(const RunFacts& facts) {
  return std::max(0.0, std::chrono::duration<double>(facts.end - facts.start).count());
}

std::int64_t totalBytes(const Files& files) {
  std::int64_t total = 0;
  for (const FileRecord& file : files) total += file.bytes;
  return total;
}

// Every text of a report goes through the same net as a log line: an
// address that carries a password shows it hidden.
std::string shown(std::string_view text) { return base::HideURLPasswords(text); }

const char* methodName(Check check) {
  switch (check) {
    case Check::StoredSize: return "storedSize";
    case Check::JoinedFileFound: return "joinedFileFound";
    case Check::ObjectHead: return "objectHead";
    case Check::StatedSize: return "statedSize";
    case Check::None: break;
  }
  return "none";
}

// How the file was found whole, and the figures the server gave for it:
// the check passed only when they were the file's own.
Json verification(const FileRecord& file) {
  Json verified = {{"method", methodName(file.check)}};
  switch (file.check) {
    case Check::StoredSize:
    case Check::JoinedFileFound: verified["storedBytes"] = file.bytes; break;
    case Check::ObjectHead:
      verified["storedBytes"] = file.bytes;
      verified["etag"] = shown(file.etag);
      verified["etagMatched"] = file.etagMatched;
      break;
    case Check::StatedSize: verified["statedBytes"] = file.bytes; break;
    case Check::None: break;
  }
  return verified;
}

Json fileEntry(const FileRecord& file) {
  return {{"localPath", shown(file.localPath)},
          {"remoteAddress", shown(file.remoteAddress)},
          {"bytes", file.bytes},
          {"seconds", milliRounded(file.seconds)},
          {"verification", verification(file)}};
}

// A label's value in Prometheus' text format: backslash, double quote and
// line feed escaped.
std::string labelValue(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\' || c == '"') escaped += '\\';
    if (c == '\n') {
      escaped += "\\n";
      continue;
    }
    escaped += c;
  }
  return escaped;
}

std::string number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

std::string number(std::int64_t value) { return std::to_string(value); }

// One gauge: its help and type lines, then its one series.
void gauge(std::string& out, std::string_view name, std::string_view help, const std::string& labels,
           const std::string& value) {
  out += base::format("# HELP %s %s\n# TYPE %s gauge\n%s{%s} %s\n", name, help, name, name, labels, value);
}

}  // namespace

double secondsSince(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

std::string JsonDocument(const RunFacts& facts) {
  Json files = Json::array();
  for (const FileRecord& file : facts.files) files.push_back(fileEntry(file));
  Json document = {{"program", "tavrel"},
                   {"version", facts.version},
                   {"command", facts.command},
                   {"startTime", platform::utcDateTime(unixSeconds(facts.start))},
                   {"endTime", platform::utcDateTime(unixSeconds(facts.end))},
                   {"endTimestamp", unixSeconds(facts.end)},
                   {"durationSeconds", milliRounded(durationOf(facts))},
                   {"exitCode", facts.exitCode},
                   {"error", shown(facts.error)},
                   {"totalBytes", totalBytes(facts.files)},
                   {"files", files}};
  // A path or a server's words in another encoding than UTF-8 must not cost
  // the report: such bytes become U+FFFD.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string PrometheusText(const RunFacts& facts, std::string_view reportName) {
  const std::string labels =
      base::format("command=\"%s\",report=\"%s\"", labelValue(facts.command), labelValue(reportName));
  std::string out;
  gauge(out, "tavrel_last_run_info", "The last run of tavrel: always 1, its version in a label.",
        labels + base::format(",version=\"%s\"", labelValue(facts.version)), "1");
  gauge(out, "tavrel_last_run_exit_code", "Exit code of the last run: 0 success, 1 failure.", labels,
        number(static_cast<std::int64_t>(facts.exitCode)));
  gauge(out, "tavrel_last_run_start_timestamp_seconds", "Start of the last run, seconds since 1970-01-01 UTC.", labels,
        number(unixSecondsExact(facts.start)));
  gauge(out, "tavrel_last_run_end_timestamp_seconds", "End of the last run, seconds since 1970-01-01 UTC.", labels,
        number(unixSecondsExact(facts.end)));
  gauge(out, "tavrel_last_run_duration_seconds", "Duration of the last run in seconds.", labels,
        number(durationOf(facts)));
  gauge(out, "tavrel_last_run_files", "Files the last run sent or fetched whole.", labels,
        number(static_cast<std::int64_t>(facts.files.size())));
  gauge(out, "tavrel_last_run_bytes", "Bytes of the files the last run sent or fetched whole.", labels,
        number(totalBytes(facts.files)));
  return out;
}

std::string ReportText(const std::string& path, const RunFacts& facts) {
  std::filesystem::path name = base::toPath(path).filename();
  if (name.extension() == ".prom") return PrometheusText(facts, base::pathText(name.stem()));
  return JsonDocument(facts);
}

}  // namespace runReport
