#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/commandTree.hpp"
#include "main.hpp"

namespace {

// The command paths of the tree's leaves: the words a run can stop at.
void collectLeaves(const config::CommandDecl& command, const std::string& path, std::vector<std::string>& leaves) {
  if (command.commands.empty()) {
    leaves.push_back(path);
    return;
  }
  for (const config::CommandDecl& sub : command.commands) {
    std::string word = config::fieldToName(sub.field);
    collectLeaves(sub, path.empty() ? word : path + " " + word, leaves);
  }
}

// A declared command without a handler would answer "Команда … не найдена"
// with exit code 0, and a handler without a command could never run. Two
// paths are declared for their settings alone (the places of the upload
// credentials in Vault, read by the upload commands) and are answered so on
// purpose.
TEST(DispatchTable, EveryCommandHasAHandlerAndEveryHandlerACommand) {
  std::vector<std::string> declared;
  collectLeaves(config::commandTree(), "", declared);
  std::vector<std::string> handled = handledCommandPaths();
  handled.insert(handled.end(), {"vault nextcloud-secrets", "vault s-3-secrets"});
  std::sort(declared.begin(), declared.end());
  std::sort(handled.begin(), handled.end());
  EXPECT_EQ(declared, handled);
  EXPECT_FALSE(declared.empty());
}

}  // namespace
