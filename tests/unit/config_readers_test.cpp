#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/format.hpp"
#include "config/readers.hpp"

namespace {

class ConfigFile : public ::testing::Test {
 protected:
  std::string write(const std::string& text) {
    std::ofstream(path_, std::ios::binary) << text;
    return path_.string();
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::filesystem::path path_ =
      std::filesystem::temp_directory_path() /
      (std::string("tavrel-config-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".yaml");
};

TEST_F(ConfigFile, WholeConfigurationByExactKeys) {
  auto conf = config::GetAllConf(write(R"(
useVault: true
configfile: other.yaml
nextcloud:
  login: user
  url: https://cloud
  upload:
    dir: D:/backup
    Postfix: ignored-wrong-case
sql:
  port: 1533
  execquery:
    query: SELECT 1
onec:
  port: 1541
rac:
  createdb:
    jobsunblock: true
vault:
  url: https://vault:8200
  s3Secrets:
    accessId: AK
unknown: 5
)"));
  ASSERT_TRUE(conf) << conf.error().text();
  EXPECT_TRUE(conf->UseVault);
  EXPECT_EQ(conf->ConfigFile, "other.yaml");
  EXPECT_EQ(conf->Nextcloud.Login, "user");
  EXPECT_EQ(conf->Nextcloud.NextcloudURL, "https://cloud");
  EXPECT_EQ(conf->Nextcloud.Upload.Dir, "D:/backup");
  EXPECT_EQ(conf->Nextcloud.Upload.Postfix, "");  // no defaults from a file
  EXPECT_EQ(conf->Sql.Port, 1533);
  EXPECT_EQ(conf->Sql.ExecQuery.Query, "SELECT 1");
  EXPECT_EQ(conf->Sql.Database, "");
  EXPECT_EQ(conf->Onec.Port, "1541");
  EXPECT_TRUE(conf->Rac.Createdb.JobsUnblock);
  EXPECT_EQ(conf->Vault.VaultURL, "https://vault:8200");
  EXPECT_EQ(conf->Vault.S3Secrets.AccessId, "AK");
}

TEST_F(ConfigFile, EmptyFileGivesEmptyRecord) {
  auto conf = config::GetAllConf(write(""));
  ASSERT_TRUE(conf);
  EXPECT_EQ(conf->Vault.NextcloudSecrets.SecretPath, "");
  EXPECT_EQ(conf->Sql.Port, 0);
}

TEST_F(ConfigFile, DecodingErrorsNameTheFile) {
  const char* bad[] = {"sql:\n  port: abc\n", "useVault: maybe\n", "nextcloud:\n  login: [a, b]\n",
                       "nextcloud: 5\n",      "a: b: c\n",         "- just\n- a list\n"};
  for (const char* text : bad) {
    auto conf = config::GetAllConf(write(text));
    ASSERT_FALSE(conf) << text;
    EXPECT_TRUE(conf.error().text().starts_with("в файле " + base::quote(path_.string()) + ": "))
        << conf.error().text();
  }
}

TEST_F(ConfigFile, VaultShapeAtTopLevel) {
  std::string path = write(
      "url: https://v\nroleId: R\nserverSecrets:\n  secretPath: Clients/%1%/%2%\n"
      "vault:\n  url: https://other\n");
  auto vault = config::GetVaultConf(path);
  ASSERT_TRUE(vault);
  EXPECT_EQ(vault->VaultURL, "https://v");
  EXPECT_EQ(vault->RoleId, "R");
  EXPECT_EQ(vault->ServerSecrets.SecretPath, "Clients/%1%/%2%");
  auto whole = config::GetAllConf(path);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->Vault.VaultURL, "https://other");
}

TEST(ConfigFileErrors, MissingFileAndFolder) {
  EXPECT_FALSE(config::GetAllConf("/nonexistent/tavrel.yaml"));
  EXPECT_FALSE(config::GetVaultConf(""));
  auto folder = config::GetAllConf(std::filesystem::temp_directory_path().string());
  ASSERT_FALSE(folder);
  EXPECT_FALSE(folder.error().text().starts_with("в файле"));
}

}  // namespace
