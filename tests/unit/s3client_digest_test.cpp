// The digests of S3 bodies: MD5 from the system's cryptography, in pieces or
// whole; Content-MD5's base64 form; and when an answered ETag is compared.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/text.hpp"
#include "lib/s3client/digest.hpp"
#include "lib/s3client/sigv4.hpp"
#include "platform/crypto.hpp"
#include "platform/inputFile.hpp"

namespace {

std::string md5Hex(const std::vector<std::string>& pieces) {
  auto md5 = platform::md5Begin();
  EXPECT_TRUE(md5.has_value());
  for (const std::string& piece : pieces) EXPECT_TRUE(platform::md5Add(*md5, piece).has_value());
  auto digest = platform::md5End(*md5);
  EXPECT_TRUE(digest.has_value());
  return base::HexLower(*digest);
}

TEST(S3Digest, Md5OfRfc1321Vectors) {
  EXPECT_EQ(md5Hex({}), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5Hex({"a"}), "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_EQ(md5Hex({"abc"}), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5Hex({"message digest"}), "f96b697d7cb7938d525a2f31aaf161d0");
  const std::string digits = "1234567890";
  std::string eighty;
  for (int i = 0; i < 8; ++i) eighty += digits;
  EXPECT_EQ(md5Hex({eighty}), "57edf4a22be3c955ac49da2e2107b67a");
  // In pieces that cut the 64-byte blocks anywhere, the same digest.
  EXPECT_EQ(md5Hex({eighty.substr(0, 1), eighty.substr(1, 63), eighty.substr(64)}), "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(S3Digest, Base64OfRfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00\x80", 4), "//4AgA=="},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(s3client::base64(bytes), text);
}

TEST(S3Digest, Md5OfAFileRangeReadsExactlyThatRange) {
  auto path = std::filesystem::temp_directory_path() / "tavrel-digest-range.bin";
  std::string content(700 * 1024, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  std::ofstream(path, std::ios::binary) << content;
  auto file = platform::openInputFile(base::pathText(path));
  ASSERT_TRUE(file.has_value()) << file.error().text();

  // A range across the digest's read blocks, and the whole file.
  auto middle = s3client::rangeMd5({&*file, 100, 600 * 1024});
  ASSERT_TRUE(middle.has_value()) << middle.error().text();
  EXPECT_EQ(base::HexLower(*middle), md5Hex({content.substr(100, 600 * 1024)}));
  auto whole = s3client::rangeMd5({&*file, 0, static_cast<std::int64_t>(content.size())});
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(base::HexLower(*whole), md5Hex({content}));
  // A range past the end: the file became shorter than the plan.
  auto past = s3client::rangeMd5({&*file, 600 * 1024, 200 * 1024});
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().text(), "файл стал короче во время загрузки");
  std::filesystem::remove(path);
}

TEST(S3Digest, OnlyPlainMd5EtagsAreCompared) {
  // The MD5 of "abc", as raw bytes.
  const std::string sent = std::string("\x90\x01\x50\x98\x3c\xd2\x4f\xb0\xd6\x96\x3f\x7d\x28\xe1\x7f\x72", 16);
  struct Case {
    const char* etag;
    const char* encryption;
    bool customerKey;
    bool plain;
    bool mismatch;
  };
  const Case cases[] = {
      {"\"900150983cd24fb0d6963f7d28e17f72\"", "", false, true, false},
      {"\"900150983CD24FB0D6963F7D28E17F72\"", "", false, true, false},    // hexadecimal in capitals
      {"900150983cd24fb0d6963f7d28e17f72", "AES256", false, true, false},  // SSE-S3 keeps the MD5
      {"\"0cc175b9c0f1b6a831c399e269772661\"", "", false, true, true},
      {"\"0cc175b9c0f1b6a831c399e269772661\"", "AES256", false, true, true},
      {"\"0cc175b9c0f1b6a831c399e269772661\"", "aws:kms", false, false, false},
      {"\"0cc175b9c0f1b6a831c399e269772661\"", "aws:kms:dsse", false, false, false},
      {"\"0cc175b9c0f1b6a831c399e269772661\"", "", true, false, false},     // the customer's own key
      {"\"0cc175b9c0f1b6a831c399e269772661-2\"", "", false, false, false},  // a multipart ETag
      {"\"0cc175b9c0f1b6a831c399e26977266\"", "", false, false, false},     // 31 digits
      {"\"0cc175b9c0f1b6a831c399e26977266g\"", "", false, false, false},
      {"", "", false, false, false},
  };
  for (const Case& c : cases) {
    s3client::Response answer;
    answer.etag = c.etag;
    answer.serverSideEncryption = c.encryption;
    answer.customerKey = c.customerKey;
    EXPECT_EQ(s3client::etagIsPlainMd5(answer), c.plain) << c.etag << " " << c.encryption;
    EXPECT_EQ(s3client::etagMismatch(answer, sent).has_value(), c.mismatch) << c.etag << " " << c.encryption;
  }
  s3client::Response other;
  other.etag = "\"0cc175b9c0f1b6a831c399e269772661\"";
  EXPECT_EQ(s3client::etagMismatch(other, sent)->text(),
            "S3 сохранил другие байты: ETag 0cc175b9c0f1b6a831c399e269772661, а MD5 отправленного "
            "900150983cd24fb0d6963f7d28e17f72");
}

TEST(S3Digest, MultipartEtagIsTheMd5OfThePartsMd5s) {
  auto rawMd5 = [](const std::string& data) {
    auto md5 = platform::md5Begin();
    EXPECT_TRUE(md5.has_value() && platform::md5Add(*md5, data).has_value());
    return *platform::md5End(*md5);
  };
  EXPECT_EQ(s3client::multipartEtag({rawMd5("a"), rawMd5("abc")}), "eec224fb6a37134ee373993a92761ffe-2");
  EXPECT_EQ(s3client::multipartEtag({rawMd5("")}), "59adb24ef3cdbe0297f05b395827453f-1");
  EXPECT_EQ(s3client::plainEtag("\"EEC224FB6A37134EE373993A92761FFE-2\""), "eec224fb6a37134ee373993a92761ffe-2");
}

}  // namespace
