#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tools/vault/vault.hpp"

namespace {

using vault::VaultServer;

std::string fields(const VaultServer& s) {
  return s.TAVREL_PATH + "|" + s.CLUSTER_1C_USER + "|" + s.CLUSTER_1C_PASS + "|" + s.COMMON_1C_USER + "|" +
         s.COMMON_1C_USER_PASSWORD + "|" + s.JENKINS_USER + "|" + s.JENKINS_PASS + "|" + s.MSSQL_1C_USER + "|" +
         s.MSSQL_1C_PASS + "|" + s.TEMP_SQL_FILE;
}

TEST(VaultDecodeServer, MatchesKeysWithoutRegardToCase) {
  struct Case {
    const char* json;
    const char* want;
  };
  const Case cases[] = {
      {R"({"TAVREL_PATH":"C:\\t","CLUSTER_1C_USER":"cu","CLUSTER_1C_PASS":"cp","COMMON_1C_USER":"u",
           "COMMON_1C_USER_PASSWORD":"up","JENKINS_USER":"ju","JENKINS_PASS":"jp","MSSQL_1C_USER":"mu",
           "MSSQL_1C_PASS":"mp","TEMP_SQL_FILE":"f.sql"})",
       "C:\\t|cu|cp|u|up|ju|jp|mu|mp|f.sql"},
      {R"({"cluster_1c_pass":"lower","Jenkins_User":"mixed"})", "||lower|||mixed||||"},
      // Absent keys and null values leave fields empty; other keys of any kind are ignored.
      {R"({"MSSQL_1C_USER":null,"TEMP_SQL_FILE":"t","OTHER":5,"nested":{"a":[1]}})", "|||||||||t"},
      // null does not undo a value set by an earlier key; a later text replaces it.
      {R"({"JENKINS_PASS":"first","jenkins_pass":null})", "||||||first|||"},
      {R"({"JENKINS_PASS":"first","jenkins_pass":"second"})", "||||||second|||"},
      // A name that differs by more than case is another key.
      {R"({"TAVREL_PATH ":"x","TAVRELPATH":"y"})", "|||||||||"},
      {"null", "|||||||||"},
      {"{}", "|||||||||"},
      {R"({"COMMON_1C_USER":"Пользователь 1С"})", "|||Пользователь 1С||||||"},
  };
  for (const Case& c : cases) {
    auto decoded = vault::decodeServer(c.json);
    ASSERT_TRUE(decoded) << c.json << ": " << decoded.error().text();
    EXPECT_EQ(fields(*decoded), c.want) << c.json;
  }
}

TEST(VaultDecodeServer, FailsOnANonTextUnderOneOfTheTenNames) {
  struct Case {
    const char* json;
    const char* want;
  };
  const Case cases[] = {
      {R"({"CLUSTER_1C_PASS":12345})", "cannot decode number into field VaultServer.CLUSTER_1C_PASS of type string"},
      {R"({"mssql_1c_pass":true})", "cannot decode boolean into field VaultServer.MSSQL_1C_PASS of type string"},
      {R"({"TAVREL_PATH":["a"]})", "cannot decode array into field VaultServer.TAVREL_PATH of type string"},
      {R"({"TEMP_SQL_FILE":{"a":"b"}})", "cannot decode object into field VaultServer.TEMP_SQL_FILE of type string"},
      {R"(["a"])", "cannot decode array into the server record"},
      {R"("text")", "cannot decode string into the server record"},
  };
  for (const Case& c : cases) {
    auto decoded = vault::decodeServer(c.json);
    ASSERT_FALSE(decoded) << c.json;
    EXPECT_EQ(decoded.error().text(), c.want);
  }
}

TEST(VaultDecodeTexts, TakesTextsAndNullsOnly) {
  auto decoded = vault::decodeTexts(R"({"trlm_sync":"p4ss","other":null,"Пользователь":"x"})");
  ASSERT_TRUE(decoded) << decoded.error().text();
  const std::map<std::string, std::string> want = {{"trlm_sync", "p4ss"}, {"other", ""}, {"Пользователь", "x"}};
  EXPECT_EQ(*decoded, want);

  auto none = vault::decodeTexts("null");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  struct Case {
    const char* json;
    const char* want;
  };
  const Case failures[] = {
      {R"({"AccessId":"id","SecretKey":7})", "cannot decode number under key \"SecretKey\" into a text"},
      {R"({"flag":false})", "cannot decode boolean under key \"flag\" into a text"},
      {R"({"list":[]})", "cannot decode array under key \"list\" into a text"},
      {R"({"deep":{"a":"b"}})", "cannot decode object under key \"deep\" into a text"},
      {R"([])", "cannot decode array into a map of texts"},
  };
  for (const Case& c : failures) {
    auto failed = vault::decodeTexts(c.json);
    ASSERT_FALSE(failed) << c.json;
    EXPECT_EQ(failed.error().text(), c.want);
  }
}

TEST(VaultDecode, ParseErrorsNeverQuoteTheText) {
  const std::string secretText = R"({"CLUSTER_1C_PASS":"Very-Secret-1" oops})";
  auto server = vault::decodeServer(secretText);
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().text().find("Very-Secret"), std::string::npos) << server.error().text();
  auto texts = vault::decodeTexts(secretText);
  ASSERT_FALSE(texts);
  EXPECT_EQ(texts.error().text().find("Very-Secret"), std::string::npos) << texts.error().text();
}

TEST(VaultMaskedRecord, ShowsSixFieldsAndFourFixedMasks) {
  VaultServer s{"C:\\tavrel", "cu", "p", "u", "a-much-longer-password", "ju", "", "mu", "Пароль", "f.sql"};
  EXPECT_EQ(vault::maskedRecord(s), "{C:\\tavrel cu ******** u ******** ju ******** mu ******** f.sql}");
  EXPECT_EQ(vault::maskedRecord(VaultServer{}), "{  ********  ********  ********  ******** }");
}

}  // namespace
