#pragma once
// The command-line parser: fills a GlobalConf from the arguments following the
// command tree declared in config/commandTree.cpp.

#include <string>
#include <vector>

#include "config/commandTree.hpp"

namespace cli {

struct ParseOutcome {
  enum class Action { Run, Help, Version, Fail };
  Action action = Action::Run;
  std::vector<std::string> commandPath;  // the command words chosen
  std::string text;                      // help text, or the failure message
};

// Parses args (without the program path). Every flag of the whole tree first
// takes its default, then the typed flags are applied, then the required
// flags of the chosen path are tested. programName appears in help.
ParseOutcome parse(const std::vector<std::string>& args, const std::string& programName, config::GlobalConf& conf);

// The suggestion appended to "unknown flag" and "unexpected argument":
// names that begin with the typed text or are at most two edits away.
std::string suggestion(const std::string& typed, const std::vector<std::string>& candidates);

// Help for the command reached by the given chain of commands (root first).
std::string helpText(const std::vector<const config::CommandDecl*>& chain, const std::string& programName);

// The display name of a flag in messages: --name=STRING, --name=INT or --name.
std::string flagPlaceholder(const config::FlagDecl& flag);

}  // namespace cli
