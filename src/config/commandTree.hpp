#pragma once
// The command grammar as data: each command with its flags, their YAML keys,
// defaults, required marks and help texts, declared once. The command-line
// parser and the YAML reader both walk this tree.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/config.hpp"

namespace config {

// The field a flag fills: a text, a switch or an integer.
using FieldRef = std::variant<std::string*, bool*, std::int64_t*>;
using Accessor = FieldRef (*)(GlobalConf&);

struct FlagDecl {
  std::string_view field;         // field name; the flag name follows from it
  std::string_view yamlKey;       // key in the configuration file
  std::string_view defaultValue;  // as typed on the command line; empty: none
  bool required = false;          // must be typed unless it has a default
  char shortName = 0;             // 0: no short form
  std::string_view help;
  Accessor ref = nullptr;
};

struct CommandDecl {
  std::string_view field;  // record field name; the command word follows from it
  std::string_view yamlKey;
  std::string_view help;
  std::vector<FlagDecl> flags;
  std::vector<CommandDecl> commands;
};

// The root of the tree: the root flags and the command groups.
const CommandDecl& commandTree();

// Command word or flag name of a field: NextcloudURL -> nextcloud-url,
// SQLPassword -> sql-password, S3Secrets -> s-3-secrets.
std::string fieldToName(std::string_view field);

enum class Kind { Text, Switch, Integer };
Kind kindOf(const FlagDecl& flag);

}  // namespace config
