#include "lib/s3client/digest.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/text.hpp"
#include "lib/s3client/sigv4.hpp"
#include "platform/crypto.hpp"

namespace s3client {

namespace {

// Large enough that hashing runs at the digest's speed, small enough to stay
// in the processor's cache while it is hashed.
constexpr std::size_t kDigestBlock = 256 * 1024;

std::string_view unquoted(std::string_view etag) {
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
  return etag;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

base::Result<std::string> rangeMd5(const FileRange& range) {
  auto md5 = platform::md5Begin();
  if (!md5) return std::unexpected(md5.error());
  std::vector<char> buffer(kDigestBlock);
  for (std::int64_t done = 0; done < range.length;) {
    std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(range.length - done, kDigestBlock));
    auto got = platform::readAt(*range.file, range.offset + done, buffer.data(), wanted);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return base::fail("файл стал короче во время загрузки");
    if (auto added = platform::md5Add(*md5, std::string_view(buffer.data(), *got)); !added) {
      return std::unexpected(added.error());
    }
    done += static_cast<std::int64_t>(*got);
  }
  return platform::md5End(*md5);
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[group & 0x3F] : '=';
  }
  return out;
}

bool etagIsOpaque(const Response& answer) {
  return answer.customerKey || lowerAscii(answer.serverSideEncryption).starts_with("aws:kms");
}

base::Result<std::string> multipartEtag(const std::vector<std::string>& partMd5s) {
  auto md5 = platform::md5Begin();
  if (!md5) return std::unexpected(md5.error());
  for (const std::string& part : partMd5s) {
    if (auto added = platform::md5Add(*md5, part); !added) return std::unexpected(added.error());
  }
  auto digest = platform::md5End(*md5);
  if (!digest) return std::unexpected(digest.error());
  return base::HexLower(*digest) + "-" + std::to_string(partMd5s.size());
}

std::string plainEtag(std::string_view etag) { return lowerAscii(unquoted(etag)); }

bool etagIsPlainMd5(const Response& answer) {
  std::string_view value = unquoted(answer.etag);
  bool hex = value.size() == 32 &&
             std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
  return hex && !etagIsOpaque(answer);
}

std::optional<base::Error> etagMismatch(const Response& answer, std::string_view md5) {
  if (!etagIsPlainMd5(answer)) return std::nullopt;
  std::string sent = base::HexLower(md5);
  std::string answered = lowerAscii(unquoted(answer.etag));
  if (answered == sent) return std::nullopt;
  return base::Error::make("S3 сохранил другие байты: ETag %s, а MD5 отправленного %s", answered, sent);
}

}  // namespace s3client
