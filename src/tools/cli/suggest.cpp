/*
 * Finds names close to a mistyped one and words them as the tail of an error message. The result
 * starts with a comma for that reason and is empty when nothing is close.
 */
#include <algorithm>

#include "tools/cli/cli.hpp"

namespace cli {

namespace {

// Levenshtein distance: single-character insertions, deletions, substitutions.
std::size_t editDistance(const std::string& a, const std::string& b) {
  // One row is enough: before step i, row[j] is the distance from the first i - 1 bytes of a to
  // the first j bytes of b.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous row's value at j - 1, which the loop has already overwritten. For "ab"
    // and "b" the row goes from 0 1 to 1 1 to 2 1, so the distance is 1.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string suggestion(const std::string& typed, const std::vector<std::string>& candidates) {
  std::vector<std::string> close;
  for (const std::string& name : candidates) {
    // Two edits are a lot for short names: after "-x" every two-character flag such as "-h" is
    // offered.
    if (name.starts_with(typed) || editDistance(typed, name) <= 2) close.push_back("\"" + name + "\"");
  }
  if (close.empty()) return "";
  if (close.size() == 1) return ", did you mean " + close[0] + "?";
  std::string list;
  for (const std::string& name : close) list += (list.empty() ? "" : ", ") + name;
  return ", did you mean one of " + list + "?";
}

}  // namespace cli
