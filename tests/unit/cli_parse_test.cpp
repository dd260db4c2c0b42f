#include <gtest/gtest.h>

#include "tools/cli/cli.hpp"

namespace {

using cli::ParseOutcome;

struct Parsed {
  ParseOutcome outcome;
  config::GlobalConf conf;
};

Parsed parse(std::vector<std::string> args) {
  Parsed p;
  p.outcome = cli::parse(args, "tavrel", p.conf);
  return p;
}

TEST(Naming, FieldNamesBecomeFlagNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"NextcloudURL", "nextcloud-url"},
      {"SQLPassword", "sql-password"},
      {"ClusterUID", "cluster-uid"},
      {"DirScan", "dir-scan"},
      {"HostURL", "host-url"},
      {"S3", "s-3"},
      {"S3Secrets", "s-3-secrets"},
      {"ExecFile", "exec-file"},
      {"Id", "id"},
      {"URL", "url"},
      {"DbName", "db-name"},
      {"ApiKeySecrets", "api-key-secrets"},
  };
  for (auto [field, name] : cases) EXPECT_EQ(config::fieldToName(field), name) << field;
}

TEST(Suggestion, PrefixOrTwoEdits) {
  const std::vector<std::string> flags{"--help", "--login", "--password", "--nextcloud-url", "-c"};
  EXPECT_EQ(cli::suggestion("--logn", flags), ", did you mean \"--login\"?");
  EXPECT_EQ(cli::suggestion("--pass", flags), ", did you mean \"--password\"?");
  EXPECT_EQ(cli::suggestion("--zzzzzz", flags), "");
  EXPECT_EQ(cli::suggestion("--hepl", {"--help", "--helm"}), ", did you mean one of \"--help\", \"--helm\"?");
  EXPECT_EQ(cli::suggestion("uplod", {"upload", "download"}), ", did you mean \"upload\"?");
}

TEST(Parse, Failures) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{}, "expected one of \"nextcloud\",  \"s-3\",  \"publication\",  \"rac\",  \"onec\",  ..."},
      {{"vault"}, "expected one of \"server-secrets\",  \"nextcloud-secrets\",  \"s-3-secrets\""},
      {{"s-3"}, "expected \"upload\""},
      {{"onec", "createdb", "--db-name", "B"}, "missing flags: --db-pass=STRING"},
      {{"rac", "createdb"}, "missing flags: --cluster-uid=STRING, --db-name=STRING, --db-pass=STRING"},
      {{"--login", "u", "nextcloud", "upload"}, "unknown flag --login"},
      {{"nextcloud", "upload", "--logn=u"}, "unknown flag --logn, did you mean \"--login\"?"},
      {{"nextcloud", "--id", "x", "upload"}, "unknown flag --id"},
      {{"nextclod"}, "unexpected argument nextclod, did you mean \"nextcloud\"?"},
      {{"publication", "--db", "b", "extra"}, "unexpected argument extra"},
      {{"sql", "--port", "abc", "exec-query", "--query", "q"}, "--port: expected a valid 64 bit int but got \"abc\""},
      {{"sql", "exec-query", "-c", "conf.yaml"}, "missing flags: --query=STRING"},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.args);
    EXPECT_EQ(p.outcome.action, ParseOutcome::Action::Fail) << c.message;
    EXPECT_EQ(p.outcome.text, c.message);
  }
}

TEST(Parse, FlagPlacementAndDefaults) {
  Parsed p = parse({"-c", "cfg.yaml", "nextcloud", "--password=p w", "upload", "--login", "u", "--use-vault"});
  ASSERT_EQ(p.outcome.action, ParseOutcome::Action::Run) << p.outcome.text;
  EXPECT_EQ(p.outcome.commandPath, (std::vector<std::string>{"nextcloud", "upload"}));
  EXPECT_EQ(p.conf.ConfigFile, "cfg.yaml");
  EXPECT_EQ(p.conf.Nextcloud.Password, "p w");
  EXPECT_EQ(p.conf.Nextcloud.Login, "u");
  EXPECT_TRUE(p.conf.UseVault);
  EXPECT_EQ(p.conf.Nextcloud.Upload.Id, "tavrel");
  EXPECT_EQ(p.conf.Nextcloud.Upload.Postfix, "latest");
  EXPECT_EQ(p.conf.Nextcloud.Upload.Dirname, "DB_backups");
  // Groups that were not chosen hold their defaults too.
  EXPECT_EQ(p.conf.Vault.NextcloudSecrets.SecretPath, "Internal/Services/Nextcloud");
  EXPECT_EQ(p.conf.Vault.RoleId, "");
  EXPECT_EQ(p.conf.Sql.Port, 1433);
  EXPECT_EQ(p.conf.Publication.PublicFile, "./config/templates/default.vrd");
}

TEST(Parse, RequiredFlagsMetByDefaults) {
  Parsed p = parse({"rac", "createdb", "--cluster-uid", "X", "--db-name", "B", "--db-pass", "P"});
  ASSERT_EQ(p.outcome.action, ParseOutcome::Action::Run) << p.outcome.text;
  EXPECT_EQ(p.conf.Rac.Createdb.DbServer, "localhost");
  EXPECT_EQ(p.conf.Rac.Createdb.DbUser, "_1CSrvUsr1");
  EXPECT_EQ(p.conf.Rac.Createdb.Dbms, "MSSQLServer");
  EXPECT_FALSE(p.conf.Rac.Createdb.JobsUnblock);
}

TEST(Parse, SameFlagNameBelongsToTheChosenBranch) {
  Parsed p = parse({"onec", "--port", "1641", "createdb", "--db-name", "B", "--db-pass", "P", "--jobs-unblock"});
  ASSERT_EQ(p.outcome.action, ParseOutcome::Action::Run) << p.outcome.text;
  EXPECT_EQ(p.conf.Onec.Port, "1641");
  EXPECT_EQ(p.conf.Sql.Port, 1433);
  EXPECT_TRUE(p.conf.Onec.Createdb.JobsUnblock);
  EXPECT_EQ(p.conf.Onec.Createdb.DbName, "B");
  EXPECT_EQ(p.conf.Rac.Createdb.DbName, "");
}

TEST(Parse, HelpAndVersion) {
  Parsed help = parse({"nextcloud", "--help", "--bogus"});
  EXPECT_EQ(help.outcome.action, ParseOutcome::Action::Help);
  EXPECT_NE(help.outcome.text.find("Usage: tavrel nextcloud <command> [flags]"), std::string::npos);
  EXPECT_NE(help.outcome.text.find("Работа с nextcloud"), std::string::npos);
  EXPECT_NE(help.outcome.text.find("Show context-sensitive help."), std::string::npos);

  EXPECT_EQ(parse({"sql", "exec-query", "-h"}).outcome.action, ParseOutcome::Action::Help);
  EXPECT_EQ(parse({"-v"}).outcome.action, ParseOutcome::Action::Version);
  EXPECT_EQ(parse({"vault", "server-secrets", "--version"}).outcome.action, ParseOutcome::Action::Version);
}

TEST(Help, LinesFitEightyColumnsAndKeepTexts) {
  Parsed p = parse({"s-3", "upload", "--help"});
  const std::string& text = p.outcome.text;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    std::size_t columns = 0;
    for (char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_LE(columns, 80u) << line;
    start = end + 1;
  }
  EXPECT_NE(text.find("(default: Sync)"), std::string::npos);
  EXPECT_NE(text.find("file_latest.bak \\n Работает"), std::string::npos);
}

}  // namespace
