#include <cstdio>
#include <vector>

#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/host.hpp"
#include "platform/odbc.hpp"
#include "tools/sql/batches.hpp"
#include "tools/sql/connection.hpp"
#include "tools/sql/localServer.hpp"
#include "tools/sql/mask.hpp"
#include "tools/sql/sql.hpp"

namespace sql {

namespace {

// The texts "a" and "b" become "[a b]"; an empty list becomes "[]".
std::string resultText(const std::vector<std::string>& texts) {
  std::string text = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) text += (i == 0 ? "" : " ") + texts[i];
  return text + "]";
}

// Stops at the first batch that fails; the batches before it have already been run, and their
// texts are dropped.
base::Result<std::vector<std::string>> runBatches(const std::string& query, const config::Sql& settings) {
  platform::odbc::Driver driver = platform::odbc::sqlServerDriver();
  auto text = connectionString(settings, driver);
  if (!text) return std::unexpected(text.error());
  // Connecting is wrapped in a callable so that it can be run directly or while acting as another
  // account.
  auto connect = [&text] { return platform::odbc::connect(*text); };
  auto account = logonAccount(settings, driver);
  // Only the login is made as the account; the batches run on the session
  // it opened.
  auto connection = account ? platform::logon::actingAs(*account, connect) : connect();
  if (!connection) return std::unexpected(connection.error());
  std::vector<std::string> lastTexts;
  for (const std::string& batch : splitBatches(query)) {
    auto texts = platform::odbc::runBatch(**connection, batch);
    if (!texts) return std::unexpected(texts.error());
    // Each batch replaces the texts of the one before, so a script without batches returns an
    // empty list.
    lastTexts = std::move(*texts);
  }
  return lastTexts;
}

}  // namespace

base::Result<std::string> ExecuteQuery(const std::string& query, const config::Sql& settings) {
  // A failed host-name look-up only means that the name cannot match it.
  std::string hostName = platform::hostName().value_or("");
  if (auto checked = checkServerName(settings.Servername, hostName); !checked) {
    return std::unexpected(maskPassword(checked.error(), settings.SQLPassword));
  }
  auto texts = runBatches(query, settings);
  if (!texts) return std::unexpected(maskPassword(texts.error(), settings.SQLPassword));
  return resultText(*texts);
}

base::Result<std::string> ExecuteSQLFile(const config::Sql& settings) {
  const std::string& path = settings.ExecFile.FilePath;
  auto script = platform::ReadWholeFile(path);
  if (!script) return base::fail(base::Error::wrap(script.error(), "При чтении файла %s возникла ошибка %w", path));
  auto result = ExecuteQuery(*script, settings);
  if (!result) return base::fail(base::Error::wrap(result.error(), "При выполнении скрипта возникла ошибка %w"));
  platform::writeText(stdout, *result + "\n");
  return result;
}

}  // namespace sql
