// The report's texts as monitoring systems read them: the JSON document and
// Prometheus' text format, from the facts of a run alone.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "tools/runReport/runReport.hpp"

namespace {

using runReport::Check;
using runReport::FileRecord;
using runReport::RunFacts;
using namespace std::chrono_literals;

std::chrono::system_clock::time_point at(std::chrono::milliseconds sinceEpoch) {
  return std::chrono::system_clock::time_point(sinceEpoch);
}

// A run that stored three files in S3 and failed on the fourth.
RunFacts failedUpload() {
  RunFacts facts;
  facts.version = "0.1.0";
  facts.command = "s-3 upload";
  facts.start = at(1715904002250ms);
  facts.end = at(1715904189500ms);
  facts.exitCode = 1;
  facts.error =
      "Не удалось загрузить файл D:\\b.bak в бакет \"x\": https://key:Pa55-S3-secret@s3.example.ru/x\nстрока 2";
  facts.files = {
      {"D:\\Архив \"1С\"\\база.bak", "https://s3.example.ru/backups/Sync/tavrel/SRV01/DB/база_latest.bak", 5242880,
       1.23456, Check::ObjectHead, "9b2cf535f27731c974343645a3985328-3", true},
      {"D:\\b.bak", "https://s3.example.ru/backups/b_latest.bak", 12, 0.0004, Check::ObjectHead, "0a1b", false},
  };
  return facts;
}

TEST(JsonDocument, EveryFieldInItsPlaceCyrillicKeptQuotesEscapedPasswordsHidden) {
  EXPECT_EQ(runReport::JsonDocument(failedUpload()), R"({
  "program": "tavrel",
  "version": "0.1.0",
  "command": "s-3 upload",
  "startTime": "2024-05-17T00:00:02Z",
  "endTime": "2024-05-17T00:03:09Z",
  "endTimestamp": 1715904189,
  "durationSeconds": 187.25,
  "exitCode": 1,
  "error": "Не удалось загрузить файл D:\\b.bak в бакет \"x\": https://key:********@s3.example.ru/x\nстрока 2",
  "totalBytes": 5242892,
  "files": [
    {
      "localPath": "D:\\Архив \"1С\"\\база.bak",
      "remoteAddress": "https://s3.example.ru/backups/Sync/tavrel/SRV01/DB/база_latest.bak",
      "bytes": 5242880,
      "seconds": 1.235,
      "verification": {
        "method": "objectHead",
        "storedBytes": 5242880,
        "etag": "9b2cf535f27731c974343645a3985328-3",
        "etagMatched": true
      }
    },
    {
      "localPath": "D:\\b.bak",
      "remoteAddress": "https://s3.example.ru/backups/b_latest.bak",
      "bytes": 12,
      "seconds": 0.0,
      "verification": {
        "method": "objectHead",
        "storedBytes": 12,
        "etag": "0a1b",
        "etagMatched": false
      }
    }
  ]
}
)");
}

// Each way a file was found whole names its figure; a download whose size
// the server did not state has none to name.
TEST(JsonDocument, VerificationOfEachKind) {
  const std::pair<Check, const char*> cases[] = {
      {Check::StoredSize, R"({"method":"storedSize","storedBytes":70})"},
      {Check::JoinedFileFound, R"({"method":"joinedFileFound","storedBytes":70})"},
      {Check::StatedSize, R"({"method":"statedSize","statedBytes":70})"},
      {Check::None, R"({"method":"none"})"},
  };
  for (const auto& [check, want] : cases) {
    RunFacts facts;
    facts.files = {{"/b/x.bak", "https://h/x.bak", 70, 1, check, "", false}};
    auto document = nlohmann::json::parse(runReport::JsonDocument(facts));
    EXPECT_EQ(document["files"][0]["verification"], nlohmann::json::parse(want)) << want;
  }
}

// A successful run: an empty error and no files; a clock set back during
// the run gives no negative duration.
TEST(JsonDocument, SuccessWithoutFiles) {
  RunFacts facts;
  facts.version = "0.1.0";
  facts.command = "vault nextcloud-secrets";
  facts.start = at(1715904002999ms);
  facts.end = at(1715904001000ms);
  std::string document = runReport::JsonDocument(facts);
  EXPECT_NE(document.find("\"startTime\": \"2024-05-17T00:00:02Z\",\n  \"endTime\": \"2024-05-17T00:00:01Z\","),
            std::string::npos)
      << document;
  EXPECT_NE(document.find("\"durationSeconds\": 0.0,"), std::string::npos) << document;
  EXPECT_NE(document.find("\"exitCode\": 0,\n  \"error\": \"\",\n  \"totalBytes\": 0,\n  \"files\": []\n}\n"),
            std::string::npos)
      << document;
}

// A Linux file name in another encoding, or a server's words in one, must
// not cost the report: such bytes become U+FFFD.
TEST(JsonDocument, BytesThatAreNoUtf8BecomeReplacementCharacters) {
  RunFacts facts;
  facts.error = "ответ \xff\xfe конец";
  facts.files = {{"/b/\xcf\xf0\xe8.bak", "https://h/x", 1, 0, Check::StoredSize, "", false}};
  std::string document = runReport::JsonDocument(facts);
  EXPECT_NE(document.find("\"error\": \"ответ \xEF\xBF\xBD\xEF\xBF\xBD конец\""), std::string::npos) << document;
  EXPECT_NE(document.find("\"localPath\": \"/b/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.bak\""), std::string::npos)
      << document;
}

TEST(PrometheusText, GaugesWithTheCommandAndTheReportsNameEscaped) {
  EXPECT_EQ(runReport::PrometheusText(failedUpload(), "ночь \"1\"\\a"),
            R"(# HELP tavrel_last_run_info The last run of tavrel: always 1, its version in a label.
# TYPE tavrel_last_run_info gauge
tavrel_last_run_info{command="s-3 upload",report="ночь \"1\"\\a",version="0.1.0"} 1
# HELP tavrel_last_run_exit_code Exit code of the last run: 0 success, 1 failure.
# TYPE tavrel_last_run_exit_code gauge
tavrel_last_run_exit_code{command="s-3 upload",report="ночь \"1\"\\a"} 1
# HELP tavrel_last_run_start_timestamp_seconds Start of the last run, seconds since 1970-01-01 UTC.
# TYPE tavrel_last_run_start_timestamp_seconds gauge
tavrel_last_run_start_timestamp_seconds{command="s-3 upload",report="ночь \"1\"\\a"} 1715904002.250
# HELP tavrel_last_run_end_timestamp_seconds End of the last run, seconds since 1970-01-01 UTC.
# TYPE tavrel_last_run_end_timestamp_seconds gauge
tavrel_last_run_end_timestamp_seconds{command="s-3 upload",report="ночь \"1\"\\a"} 1715904189.500
# HELP tavrel_last_run_duration_seconds Duration of the last run in seconds.
# TYPE tavrel_last_run_duration_seconds gauge
tavrel_last_run_duration_seconds{command="s-3 upload",report="ночь \"1\"\\a"} 187.250
# HELP tavrel_last_run_files Files the last run sent or fetched whole.
# TYPE tavrel_last_run_files gauge
tavrel_last_run_files{command="s-3 upload",report="ночь \"1\"\\a"} 2
# HELP tavrel_last_run_bytes Bytes of the files the last run sent or fetched whole.
# TYPE tavrel_last_run_bytes gauge
tavrel_last_run_bytes{command="s-3 upload",report="ночь \"1\"\\a"} 5242892
)");
}

// The form follows the file's name: ".prom" as the textfile collector reads
// it, anything else JSON.
TEST(ReportText, PrometheusOnlyForPromFiles) {
  const std::pair<const char*, bool> cases[] = {
      {"C:\\ProgramData\\node_exporter\\textfile\\tavrel-nextcloud.prom", true},
      {"/var/lib/node_exporter/ночь.prom", true},
      {"report.json", false},
      {"report.prom.json", false},
      {"report.PROM", false},
      {"report", false},
  };
  for (const auto& [path, prometheus] : cases) {
    std::string text = runReport::ReportText(path, failedUpload());
    EXPECT_EQ(text.starts_with("# HELP"), prometheus) << path;
    EXPECT_EQ(text.starts_with("{"), !prometheus) << path;
  }
  EXPECT_NE(runReport::ReportText("/var/lib/node_exporter/ночь.prom", failedUpload()).find("report=\"ночь\""),
            std::string::npos);
}

}  // namespace
