/*
 * Cuts a script in one pass over its lines, with one index at the start of the current line and
 * another at the start of the batch being gathered. A separator line closes the gathered batch,
 * and what is left after the last one forms the final batch.
 */
#include "tools/sql/batches.hpp"

namespace sql {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool isWhiteSpace(char c) { return isBlank(c) || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trimBlanks(std::string_view line) {
  while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
  while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
  return line;
}

// The whole trimmed line must be two characters long, so "GO 5" and "GO;" stay in their batch.
bool isSeparatorLine(std::string_view line) {
  line = trimBlanks(line);
  return line.size() == 2 && (line[0] == 'G' || line[0] == 'g') && (line[1] == 'O' || line[1] == 'o');
}

bool isWhiteSpaceOnly(std::string_view text) {
  for (char c : text) {
    if (!isWhiteSpace(c)) return false;
  }
  return true;
}

void keepBatch(std::vector<std::string>& batches, std::string_view batch) {
  if (!isWhiteSpaceOnly(batch)) batches.emplace_back(batch);
}

}  // namespace

// With "a\nGO\nb" the lines start at 0, 2 and 5: GO at 2 keeps "a\n" and moves the batch start to
// 5, and "b" is kept after the loop.
std::vector<std::string> splitBatches(std::string_view script) {
  std::vector<std::string> batches;
  std::size_t batchStart = 0;
  std::size_t lineStart = 0;
  while (lineStart < script.size()) {
    std::size_t lineEnd = script.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = script.size();
    std::size_t next = lineEnd + 1;
    if (isSeparatorLine(script.substr(lineStart, lineEnd - lineStart))) {
      keepBatch(batches, script.substr(batchStart, lineStart - batchStart));
      batchStart = next;
    }
    lineStart = next;
  }
  // A closing GO without a line end puts batchStart one past the script's size, where substr would
  // throw.
  if (batchStart < script.size()) keepBatch(batches, script.substr(batchStart));
  return batches;
}

}  // namespace sql
