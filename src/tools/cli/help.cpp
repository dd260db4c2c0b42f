/*
 * Lays out help text from the command declarations, without looking at parsed values. helpText
 * stacks the usage line, the command's own help, the flags of each level in the chain and the
 * runnable commands below it. Flags and commands become rows that table sets in two columns, with
 * wrap breaking the long texts. The chain must hold at least the root, since its first and last
 * elements are read.
 */
#include <algorithm>

#include "tools/cli/cli.hpp"

namespace cli {

namespace {

using config::CommandDecl;
using config::FlagDecl;

constexpr std::size_t kScreenWidth = 80;

// Width on screen: one column per UTF-8 code point.
std::size_t columns(const std::string& text) {
  // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts code
  // points: a two-byte Cyrillic letter adds one.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Breaks text into lines of at most width columns at blanks, keeping the
// text's own spacing inside a line; a word longer than the width stands on a
// line of its own.
std::vector<std::string> wrap(const std::string& text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  bool started = false;
  std::size_t start = 0;
  // The test is <= so that a blank at the very end is kept: the empty word after it still appends
  // its space.
  while (start <= text.size()) {
    std::size_t end = std::min(text.find(' ', start), text.size());
    std::string word = text.substr(start, end - start);
    start = end + 1;
    // At width 10, "hello" and "world" need 11 columns, so "world" opens a new line and the blank
    // between them is dropped. Empty words come from runs of blanks and never open a line.
    if (started && !line.empty() && !word.empty() && columns(line) + 1 + columns(word) > width) {
      lines.push_back(line);
      line = word;
    } else {
      line += (started ? " " : "") + word;
    }
    started = true;
  }
  // Pushed even when empty, so the result has at least one line and table can read lines[0].
  lines.push_back(line);
  return lines;
}

struct Row {
  std::string left;
  std::string right;
};

// Two columns: names on the left, wrapped help on the right.
std::string table(const std::vector<Row>& rows) {
  std::size_t leftWidth = 0;
  for (const Row& row : rows) leftWidth = std::max(leftWidth, columns(row.left));
  // Two blanks before the names and three after the longest. Names of up to 20 columns give an
  // indent of 25 and leave 55 for the help; where 20 or fewer would be left, the help gets 20 and
  // may pass the screen width.
  std::size_t indent = 2 + leftWidth + 3;
  std::size_t rightWidth = kScreenWidth > indent + 20 ? kScreenWidth - indent : 20;
  std::string out;
  for (const Row& row : rows) {
    // A row with both sides empty is a separator line.
    if (row.left.empty() && row.right.empty()) {
      out += "\n";
      continue;
    }
    std::vector<std::string> lines = wrap(row.right, rightWidth);
    out += "  " + row.left + std::string(indent - 2 - columns(row.left), ' ') + lines[0] + "\n";
    for (std::size_t k = 1; k < lines.size(); ++k) out += std::string(indent, ' ') + lines[k] + "\n";
  }
  return out;
}

Row flagRow(const FlagDecl& flag) {
  // Four blanks stand in for "-x, ", so the long names line up.
  std::string left = flag.shortName != 0 ? std::string{'-', flag.shortName} + ", " : "    ";
  left += flagPlaceholder(flag);
  std::string right(flag.help);
  if (!flag.defaultValue.empty()) right += " (default: " + std::string(flag.defaultValue) + ")";
  return {left, right};
}

std::string words(const std::vector<const CommandDecl*>& chain) {
  std::string out;
  // Starts at 1 because the root is not typed as a word.
  for (std::size_t k = 1; k < chain.size(); ++k) out += " " + config::fieldToName(chain[k]->field);
  return out;
}

std::string usage(const std::vector<const CommandDecl*>& chain, const std::string& programName) {
  std::string line = programName + words(chain);
  if (!chain.back()->commands.empty()) {
    line += " <command>";
  } else {
    for (const CommandDecl* level : chain) {
      for (const FlagDecl& flag : level->flags) {
        // The same condition as in Parser::missingFlags, so the usage line shows the flags whose
        // absence fails the parse.
        if (flag.required && flag.defaultValue.empty()) line += " " + flagPlaceholder(flag);
      }
    }
  }
  line += " [flags]";
  const std::string lead = "Usage: ";
  std::string out;
  for (const std::string& part : wrap(line, kScreenWidth - lead.size())) {
    out += (out.empty() ? lead : std::string(lead.size(), ' ')) + part + "\n";
  }
  return out;
}

// Every runnable command below the given one, with its help text.
void commandRows(const CommandDecl& command, const std::string& prefix, std::vector<Row>& rows) {
  for (const CommandDecl& sub : command.commands) {
    std::string name = prefix + config::fieldToName(sub.field);
    if (sub.commands.empty()) {
      rows.push_back({name, std::string(sub.help)});
    } else {
      // A group gets no row of its own; its name becomes the prefix, as in "group sub".
      commandRows(sub, name + " ", rows);
    }
  }
}

}  // namespace

std::string helpText(const std::vector<const CommandDecl*>& chain, const std::string& programName) {
  std::string out = usage(chain, programName);
  if (!chain.back()->help.empty()) out += "\n" + std::string(chain.back()->help) + "\n";
  std::vector<Row> flags{{"-h, --help", "Show context-sensitive help."}};
  for (const CommandDecl* level : chain) {
    // The root's flags follow --help directly; each deeper level that has flags is set apart by a
    // blank row.
    if (level != chain.front() && !level->flags.empty()) flags.push_back({});
    for (const FlagDecl& flag : level->flags) flags.push_back(flagRow(flag));
  }
  out += "\nFlags:\n" + table(flags);
  std::vector<Row> commands;
  commandRows(*chain.back(), "", commands);
  if (!commands.empty()) out += "\nCommands:\n" + table(commands);
  return out;
}

}  // namespace cli
