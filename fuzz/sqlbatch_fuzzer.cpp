// The SQL batch splitter and the password masking of server error texts.
// Checks beyond "no crash": every batch is a piece of the script, in order,
// and never holds only white space; a masked text no longer holds the
// password as a whole token (a password that is only a piece of a longer
// word of the message is left, so that short ones do not garble it).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/sql/batches.hpp"
#include "tools/sql/mask.hpp"

namespace {

bool onlyWhiteSpace(const std::string& text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos; }

void checkBatches(const std::string& script) {
  std::size_t from = 0;
  for (const std::string& batch : sql::splitBatches(script)) {
    if (onlyWhiteSpace(batch)) __builtin_trap();
    std::size_t at = script.find(batch, from);
    if (at == std::string::npos) __builtin_trap();
    from = at + batch.size();
  }
}

bool isWordByte(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte >= 0x80 || (byte >= '0' && byte <= '9') || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z') || c == '_';
}

bool holdsAsToken(const std::string& text, const std::string& password) {
  for (std::size_t at = text.find(password); at != std::string::npos; at = text.find(password, at + 1)) {
    std::size_t end = at + password.size();
    bool startsToken = !isWordByte(password.front()) || at == 0 || !isWordByte(text[at - 1]);
    bool endsToken = !isWordByte(password.back()) || end == text.size() || !isWordByte(text[end]);
    if (startsToken && endsToken) return true;
  }
  return false;
}

void checkMask(const std::string& text, const std::string& password) {
  std::string masked = sql::maskPassword(text, password);
  if (!password.empty() && password.find('*') == std::string::npos && holdsAsToken(masked, password)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::string password = input.ConsumeRandomLengthString(32);
  std::string script = input.ConsumeRemainingBytesAsString();
  checkBatches(script);
  checkMask(script, password);
  return 0;
}
