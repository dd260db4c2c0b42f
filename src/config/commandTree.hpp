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

// The form a text flag's value must have beyond being a text: what it is
// called in a usage error ("a duration such as 36h, 90m or 2d") and the test
// of a value. An empty value always passes: the flag is not given.
struct ValueForm {
  std::string_view expected;
  bool (*accepts)(std::string_view value) = nullptr;
};

// The forms of the quantities (base/quantity.hpp).
extern const ValueForm kDurationForm;
extern const ValueForm kRateForm;

// Whether a text value has its flag's form.
bool hasForm(const ValueForm* form, std::string_view value);

struct FlagDecl {
  std::string_view field;         // field name; the flag name follows from it
  std::string_view yamlKey;       // key in the configuration file
  std::string_view defaultValue;  // as typed on the command line; empty: none
  bool required = false;          // must be typed unless it has a default
  char shortName = 0;             // 0: no short form
  std::string_view help;
  Accessor ref = nullptr;
  const ValueForm* form = nullptr;  // null: any text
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
