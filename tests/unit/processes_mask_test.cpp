/*
 * Checks two ways of hiding passwords in displayed text. Masking by key hides whatever follows a
 * known prefix, in one argument or across an echoed command line. Masking by value needs the
 * passwords themselves and finds them anywhere in free text.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/processes/processes.hpp"

namespace {

TEST(MaskArgument, PasswordKeysKeepOnlyTheKey) {
  // The mask has eight stars whatever the value's length, even for an empty one, and replaces the
  // closing semicolon too. Keys match by exact letter case.
  const std::pair<std::string, std::string> cases[] = {
      {"SPwd=cluster-secret;", "SPwd=********"},
      {"DBPwd=db-secret;", "DBPwd=********"},
      {"DBPwd=;", "DBPwd=********"},
      {"--cluster-pwd=cluster-secret", "--cluster-pwd=********"},
      {"--db-pwd=db-secret", "--db-pwd=********"},
      // Only an argument that starts with a key is a password.
      {"SUsr=admin;", "SUsr=admin;"},
      {"--db-user=sa", "--db-user=sa"},
      {"dbpwd=lower-case;", "dbpwd=lower-case;"},
      {"x DBPwd=inside", "x DBPwd=inside"},
  };
  const std::vector<std::string> keys = {"SPwd=", "DBPwd=", "--cluster-pwd=", "--db-pwd="};
  for (const auto& [arg, shown] : cases) EXPECT_EQ(processes::MaskArgument(arg, keys), shown) << arg;
  // Without keys nothing is taken for a password.
  EXPECT_EQ(processes::MaskArgument("DBPwd=db-secret;", {}), "DBPwd=db-secret;");
}

TEST(CommandLineEcho, ArgumentsUnquotedAndPasswordsMasked) {
  // The empty last argument still gets its separating blank, hence the blank ending the expected
  // line.
  EXPECT_EQ(processes::CommandLineEcho("C:\\rac.exe", {"infobase", "--name=my base", "--db-pwd=P@ss w0rd", ""},
                                       {"--db-pwd="}),
            "C:\\rac.exe infobase --name=my base --db-pwd=******** ");
}

TEST(MaskSecrets, EveryOccurrenceOfEachPassword) {
  // The empty password must match nothing, or unrelated text would change.
  const std::vector<std::string> passwords = {"cl;uster", "db-secret", "rac", ""};
  const std::pair<std::string, std::string> cases[] = {
      {"Ошибка входа db-secret; пароль cl;uster", "Ошибка входа ********; пароль ********"},
      // The longer password goes first, so the shorter one inside it leaves nothing of it shown.
      {"--db-pwd=racket, rac", "--db-pwd=********ket, ********"},
      {"nothing secret", "nothing secret"},
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(processes::MaskSecrets(text, passwords), masked) << text;
  // The shorter password is listed first on purpose: replaced in list order, "abc" would become
  // "********c".
  EXPECT_EQ(processes::MaskSecrets("ab abc", {"ab", "abc"}), "******** ********");
}

}  // namespace
