/*
 * Walks the arguments once and writes what they say straight into the configuration, through the
 * field reference each flag declares. The walk keeps two lists: the commands chosen so far, which
 * decide the flags and words accepted next, and the flags typed, which the final check for
 * required ones reads. A step returns nothing to go on, or an outcome that ends the parse at once.
 */
#include <algorithm>
#include <charconv>
#include <optional>

#include "base/format.hpp"
#include "tools/cli/cli.hpp"

namespace cli {

namespace {

using config::CommandDecl;
using config::FlagDecl;
using config::Kind;

std::string longName(const FlagDecl& flag) { return "--" + config::fieldToName(flag.field); }

// The whole text must be a number: "12x" stops at the x and is refused, though out then already
// holds 12. An overflowing number is refused too and leaves out as it was.
bool parseInteger(const std::string& text, std::int64_t& out) {
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, out);
  return !text.empty() && ec == std::errc() && stop == end;
}

void setDefaults(const CommandDecl& command, config::GlobalConf& conf) {
  for (const FlagDecl& flag : command.flags) {
    config::FieldRef ref = flag.ref(conf);
    if (auto* text = std::get_if<std::string*>(&ref)) **text = std::string(flag.defaultValue);
    // A switch starts off whatever default its declaration carries.
    if (auto* on = std::get_if<bool*>(&ref)) **on = false;
    if (auto* number = std::get_if<std::int64_t*>(&ref)) {
      // An empty or malformed default counts as 0, which also clears a partly read number.
      if (!parseInteger(std::string(flag.defaultValue), **number)) **number = 0;
    }
  }
  for (const CommandDecl& sub : command.commands) setDefaults(sub, conf);
}

// Walks the arguments once, left to right. Root flags are known everywhere,
// a group's flags after the group word, a sub-command's after its word.
class Parser {
 public:
  Parser(const std::vector<std::string>& args, std::string programName, config::GlobalConf& conf)
      : args_(args), programName_(std::move(programName)), conf_(conf) {
    // The root stays at the front, so chain_.back() is valid from here on.
    chain_.push_back(&config::commandTree());
  }

  ParseOutcome run() {
    setDefaults(config::commandTree(), conf_);
    for (std::size_t i = 0; i < args_.size(); ++i) {
      const std::string& arg = args_[i];
      // A lone "-" is taken as a word. takeFlag gets the index itself, because a flag may use up
      // the next argument as its value.
      std::optional<ParseOutcome> stop = arg.size() > 1 && arg[0] == '-' ? takeFlag(i) : takeWord(arg);
      if (stop) return *stop;
    }
    // Tested after the walk, so a wrong argument is still reported, but before the checks below,
    // so that the version can be asked for without a command or required flags.
    if (conf_.Version) return {ParseOutcome::Action::Version, {}, {}};
    if (!chain_.back()->commands.empty()) return expectedCommand();
    if (auto missing = missingFlags()) return *missing;
    ParseOutcome outcome;
    // Starts at 1 because the root is not a word the user typed.
    for (std::size_t k = 1; k < chain_.size(); ++k)
      outcome.commandPath.push_back(config::fieldToName(chain_[k]->field));
    return outcome;
  }

 private:
  std::optional<ParseOutcome> takeFlag(std::size_t& i) {
    const std::string& arg = args_[i];
    std::string name;
    std::optional<std::string> value;
    if (arg.starts_with("--")) {
      auto eq = arg.find('=');
      // Only the first "=" splits: "--name=a=b" gives the value "a=b", and "--name=" gives an
      // empty value, which is not the same as none.
      name = arg.substr(0, eq);
      if (eq != std::string::npos) value = arg.substr(eq + 1);
    } else {
      name = arg.substr(0, 2);
      // Both "-n5" and "-n=5" give the name "-n" and the value "5".
      if (arg.size() > 2) value = arg.substr(arg[2] == '=' ? 3 : 2);
    }
    // Help ends the parse here, so later arguments are not looked at. It covers the commands
    // reached so far.
    if (name == "--help" || name == "-h") return help();
    const FlagDecl* flag = findFlag(name);
    if (flag == nullptr) return fail("unknown flag " + name + suggestion(name, flagCandidates()));
    return apply(*flag, name, value, i);
  }

  std::optional<ParseOutcome> apply(const FlagDecl& flag, const std::string& typed, std::optional<std::string> value,
                                    std::size_t& i) {
    config::FieldRef ref = flag.ref(conf_);
    typed_.push_back(&flag);
    // A switch takes a value only after "=" or joined to its short name. In "--name false" the
    // second argument is handled as a word.
    if (auto* on = std::get_if<bool*>(&ref)) {
      if (value && *value != "true" && *value != "false")
        return fail(typed + ": expected a boolean but got " + base::quote(*value));
      **on = !value || *value == "true";
      return std::nullopt;
    }
    bool integer = std::holds_alternative<std::int64_t*>(ref);
    if (!value) {
      if (i + 1 >= args_.size())
        return fail(typed + ": expected " + (integer ? "an integer" : "a text") + " value but got nothing");
      // The next argument is taken even when it begins with a dash, so "-5" can be a value. Moving
      // i keeps run() from reading it again.
      value = args_[++i];
    }
    if (!integer) {
      // The text is stored only once it has passed. A flag whose form refuses a value must have a
      // form, as the message reads it.
      if (!config::hasForm(flag.form, *value)) {
        return fail(typed + ": expected " + std::string(flag.form->expected) + " but got " + base::quote(*value));
      }
      *std::get<std::string*>(ref) = *value;
    } else if (!parseInteger(*value, *std::get<std::int64_t*>(ref))) {
      return fail(typed + ": expected a valid 64 bit int but got " + base::quote(*value));
    }
    return std::nullopt;
  }

  std::optional<ParseOutcome> takeWord(const std::string& word) {
    std::vector<std::string> words;
    // A command without sub-commands has nothing to match, so any further word fails. The names
    // gathered on the way serve only the suggestion.
    for (const CommandDecl& sub : chain_.back()->commands) {
      std::string name = config::fieldToName(sub.field);
      if (name == word) {
        chain_.push_back(&sub);
        return std::nullopt;
      }
      words.push_back(name);
    }
    return fail("unexpected argument " + word + suggestion(word, words));
  }

  // Searches from the root down, so if two levels declare the same name, the outer flag wins. The
  // result points into the command tree, and missingFlags later compares these addresses.
  const FlagDecl* findFlag(const std::string& name) const {
    for (const CommandDecl* level : chain_) {
      for (const FlagDecl& flag : level->flags) {
        if (name == longName(flag) || (flag.shortName != 0 && name == std::string{'-', flag.shortName})) return &flag;
      }
    }
    return nullptr;
  }

  std::vector<std::string> flagCandidates() const {
    std::vector<std::string> names{"--help", "-h"};
    for (const CommandDecl* level : chain_) {
      for (const FlagDecl& flag : level->flags) {
        names.push_back(longName(flag));
        if (flag.shortName != 0) names.push_back(std::string{'-', flag.shortName});
      }
    }
    return names;
  }

  ParseOutcome expectedCommand() const {
    const auto& commands = chain_.back()->commands;
    if (commands.size() == 1) return fail("expected " + base::format("\"%s\"", config::fieldToName(commands[0].field)));
    std::string list;
    for (std::size_t k = 0; k < commands.size(); ++k) {
      if (k > 0) list += ",  ";
      // At most five names are shown. With six commands, the sixth gives way to "..."; with five,
      // the loop ends before this test can succeed.
      if (k == 5) {
        list += "...";
        break;
      }
      list += "\"" + config::fieldToName(commands[k].field) + "\"";
    }
    return fail("expected one of " + list);
  }

  std::optional<ParseOutcome> missingFlags() const {
    std::vector<std::string> missing;
    for (const CommandDecl* level : chain_) {
      for (const FlagDecl& flag : level->flags) {
        bool typed = std::find(typed_.begin(), typed_.end(), &flag) != typed_.end();
        // What counts is that the flag was typed, not what it holds: a required text flag given as
        // "--name=" is not missing.
        if (flag.required && flag.defaultValue.empty() && !typed) missing.push_back(flagPlaceholder(flag));
      }
    }
    if (missing.empty()) return std::nullopt;
    // Sorting makes the message independent of the order of declaration.
    std::sort(missing.begin(), missing.end());
    std::string list;
    for (const std::string& name : missing) list += (list.empty() ? "" : ", ") + name;
    return fail("missing flags: " + list);
  }

  ParseOutcome fail(std::string message) const { return {ParseOutcome::Action::Fail, {}, std::move(message)}; }
  ParseOutcome help() const { return {ParseOutcome::Action::Help, {}, helpText(chain_, programName_)}; }

  // Held by reference, as is conf_, so both must outlive the parser.
  const std::vector<std::string>& args_;
  std::string programName_;
  config::GlobalConf& conf_;
  std::vector<const CommandDecl*> chain_;
  std::vector<const FlagDecl*> typed_;
};

}  // namespace

// After a failure conf keeps the defaults and the flags applied up to that point.
ParseOutcome parse(const std::vector<std::string>& args, const std::string& programName, config::GlobalConf& conf) {
  return Parser(args, programName, conf).run();
}

std::string flagPlaceholder(const FlagDecl& flag) {
  switch (config::kindOf(flag)) {
    case Kind::Text: return longName(flag) + "=STRING";
    case Kind::Integer: return longName(flag) + "=INT";
    // A switch needs no value, so its bare name is returned below.
    case Kind::Switch: break;
  }
  return longName(flag);
}

}  // namespace cli
