/*
 * Makes a folder named by a fixed prefix and random hexadecimal digits, and returns its path only
 * once makePrivateFolder has succeeded.
 */
#include "platform/privateFolder.hpp"

#include "base/text.hpp"
#include "platform/crypto.hpp"

namespace platform {

namespace {

constexpr std::size_t kRandomBytes = 8;  // 16 hexadecimal digits

std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  // Unsigned, so that bytes above 0x7f do not give a negative index. Byte 0x3a becomes "3a".
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

}  // namespace

base::Result<std::string> createPrivateFolder(const std::string& parent) {
  auto random = randomBytes(kRandomBytes);
  if (!random) return std::unexpected(random.error());
  std::string path = base::JoinPath(parent, "tavrel-" + hex(*random));
  if (auto made = makePrivateFolder(path); !made) return std::unexpected(made.error());
  return path;
}

}  // namespace platform
