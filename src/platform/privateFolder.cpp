#include "platform/privateFolder.hpp"

#include "base/text.hpp"
#include "platform/crypto.hpp"

namespace platform {

namespace {

constexpr std::size_t kRandomBytes = 8;  // 16 hexadecimal digits

}  // namespace

base::Result<std::string> createPrivateFolder(const std::string& parent) {
  auto random = randomBytes(kRandomBytes);
  if (!random) return std::unexpected(random.error());
  std::string path = base::JoinPath(parent, "tavrel-" + base::HexLower(*random));
  if (auto made = makePrivateFolder(path); !made) return std::unexpected(made.error());
  return path;
}

}  // namespace platform
