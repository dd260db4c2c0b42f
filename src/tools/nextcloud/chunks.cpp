// Settings and names of chunked uploads; the requests are in chunkedUpload.cpp.

#include <array>
#include <cstdint>
#include <cstdio>

#include "base/text.hpp"
#include "lib/transfer/parts.hpp"
#include "lib/transfer/urls.hpp"
#include "platform/crypto.hpp"
#include "tools/nextcloud/nextcloud.hpp"

namespace nextcloud {

namespace {

// Chunks of 10 MiB: the size Nextcloud's own web client sends (its setting
// max_chunk_size), so every proxy and server limit that lets a working
// installation's uploads through lets these through too. A file above
// 10,000 of them (97.6 GiB) gets larger chunks, as few MiB larger as fit.
constexpr std::int64_t kChunkSize = 10 * transfer::kMiB;

}  // namespace

transfer::PartSettings chunkSettings() {
  return transfer::PartSettingsFor("TAVREL_NEXTCLOUD_CHUNK_THRESHOLD", kChunkSize);
}

std::string chunkName(int number) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%05d", number);
  return text.data();
}

base::Result<std::string> newUploadId() {
  auto random = platform::randomBytes(16);
  if (!random) return std::unexpected(random.error());
  auto byte = [&random](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>((*random)[i])); };
  std::string hex;
  for (std::size_t i = 0; i < 16; ++i) {
    unsigned value = byte(i);
    // Version 4 (random) and the RFC 4122 variant, as a UUID says of itself.
    if (i == 6) value = (value & 0x0Fu) | 0x40u;
    if (i == 8) value = (value & 0x3Fu) | 0x80u;
    std::array<char, 3> digits{};
    std::snprintf(digits.data(), digits.size(), "%02x", value);
    hex += digits.data();
  }
  return "tavrel-" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
         "-" + hex.substr(20);
}

RequestURL uploadFolder(const std::string& nextcloudURL, const std::string& login, const std::string& id) {
  return {transfer::urls::EscapeURL(nextcloudURL) + "/remote.php/dav/uploads/" +
              transfer::urls::EscapePathSegment(login) + "/" + transfer::urls::EscapePathSegment(id),
          base::format("%s/remote.php/dav/uploads/%s/%s", base::HideURLPassword(nextcloudURL), login, id)};
}

}  // namespace nextcloud
