// Settings and names of chunked uploads; the requests are in chunkedUpload.cpp.

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>

#include "tools/common/parts.hpp"
#include "tools/common/urls.hpp"
#include "tools/nextcloud/nextcloud.hpp"

namespace nextcloud {

common::PartSettings chunkSettings() { return common::PartSettingsFor("TAVREL_NEXTCLOUD_CHUNK_THRESHOLD"); }

std::string chunkName(int number) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%05d", number);
  return text.data();
}

std::string newUploadId() {
  std::random_device random;
  std::array<std::uint32_t, 4> words{};
  for (std::uint32_t& word : words) word = random();
  // Version 4 (random) and the RFC 4122 variant, as a UUID says of itself.
  words[1] = (words[1] & 0xFFFF0FFFu) | 0x00004000u;
  words[2] = (words[2] & 0x3FFFFFFFu) | 0x80000000u;
  std::array<char, 48> text{};
  std::snprintf(text.data(), text.size(), "tavrel-%08x-%04x-%04x-%04x-%04x%08x", static_cast<unsigned>(words[0]),
                static_cast<unsigned>(words[1] >> 16), static_cast<unsigned>(words[1] & 0xFFFFu),
                static_cast<unsigned>(words[2] >> 16), static_cast<unsigned>(words[2] & 0xFFFFu),
                static_cast<unsigned>(words[3]));
  return text.data();
}

common::RequestURL uploadFolder(const std::string& nextcloudURL, const std::string& login, const std::string& id) {
  return {common::urls::EscapeURL(nextcloudURL) + "/remote.php/dav/uploads/" + common::urls::EscapePathSegment(login) +
              "/" + common::urls::EscapePathSegment(id),
          common::format("%s/remote.php/dav/uploads/%s/%s", nextcloudURL, login, id)};
}

}  // namespace nextcloud
