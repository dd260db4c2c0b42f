// Signature Version 4 against the worked examples that AWS publishes for S3
// (example credentials, bucket examplebucket, 24 May 2013, us-east-1).

#include <gtest/gtest.h>

#include <chrono>

#include "base/text.hpp"
#include "lib/s3client/sigv4.hpp"
#include "platform/crypto.hpp"

namespace {

using s3client::Header;
using s3client::SigningInput;

const s3client::Credentials kExampleKeys{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"};
constexpr const char* kDate = "20130524T000000Z";
constexpr const char* kScope = "AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request";
const std::string kEmpty(s3client::kEmptyPayloadHash);

std::vector<Header> exampleHeaders(std::vector<Header> extra, const std::string& payloadHash) {
  extra.push_back({"Host", "examplebucket.s3.amazonaws.com"});
  extra.push_back({"x-amz-date", kDate});
  extra.push_back({"x-amz-content-sha256", payloadHash});
  return extra;
}

std::string authorizationOf(const SigningInput& input) {
  auto header = s3client::authorization(kExampleKeys, "us-east-1", kDate, input);
  EXPECT_TRUE(header.has_value()) << header.error().text();
  return header.value_or("");
}

TEST(SigV4, GetObjectExampleStepByStep) {
  SigningInput input{"GET", "/test.txt", "", exampleHeaders({{"Range", "bytes=0-9"}}, kEmpty), kEmpty};

  s3client::CanonicalRequest canonical = s3client::canonicalRequest(input);
  EXPECT_EQ(canonical.text,
            "GET\n/test.txt\n\n"
            "host:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
            "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
            "x-amz-date:20130524T000000Z\n\n"
            "host;range;x-amz-content-sha256;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  auto toSign = s3client::stringToSign(kDate, "us-east-1", canonical.text);
  ASSERT_TRUE(toSign.has_value());
  EXPECT_EQ(*toSign,
            "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
            "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");

  EXPECT_EQ(authorizationOf(input), std::string("AWS4-HMAC-SHA256 Credential=") + kScope +
                                        ", SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
                                        "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

// The other published S3 examples: an object PUT with a hashed body and a
// "$" in the key, a sub-resource query and a query with parameters.
TEST(SigV4, OtherPublishedExamples) {
  const std::string putHash = "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072";
  struct Case {
    const char* name;
    SigningInput input;
    const char* signature;
  };
  const Case cases[] = {
      {"put object",
       {"PUT", "/test%24file.text", "",
        exampleHeaders({{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
                       putHash),
        putHash},
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"get bucket lifecycle",
       {"GET", "/", "lifecycle=", exampleHeaders({}, kEmpty), kEmpty},
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"list objects",
       {"GET", "/", "max-keys=2&prefix=J", exampleHeaders({}, kEmpty), kEmpty},
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (const Case& c : cases) {
    std::string header = authorizationOf(c.input);
    EXPECT_EQ(header.substr(header.find("Signature=") + 10), c.signature) << c.name;
  }
}

TEST(SigV4, PutBodyHashOfTheExample) {
  auto digest = platform::sha256("Welcome to Amazon S3.");
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(base::HexLower(*digest), "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
  auto empty = platform::sha256("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(base::HexLower(*empty), kEmpty);
}

TEST(SigV4, HeaderValuesAreTrimmedCollapsedAndJoined) {
  SigningInput input{"PUT",
                     "/b/k",
                     "",
                     {{"X-Amz-Meta-A", "  one   two  "}, {"x-amz-meta-a", "three"}, {"Host", "h:9000"}},
                     std::string(s3client::kUnsignedPayload)};
  s3client::CanonicalRequest canonical = s3client::canonicalRequest(input);
  EXPECT_EQ(canonical.text,
            "PUT\n/b/k\n\nhost:h:9000\nx-amz-meta-a:one two,three\n\nhost;x-amz-meta-a\nUNSIGNED-PAYLOAD");
}

TEST(SigV4, AmzDateIsUtc) {
  using namespace std::chrono;
  sys_seconds moment = sys_days{2013y / May / 24} + hours{0};
  EXPECT_EQ(s3client::amzDate(moment), "20130524T000000Z");
  EXPECT_EQ(s3client::amzDate(sys_days{2024y / December / 31} + hours{23} + minutes{59} + seconds{58}),
            "20241231T235958Z");
}

// RFC 4231, test case 2: HMAC must accept keys shorter than the block.
TEST(Crypto, HmacSha256KnownAnswer) {
  auto mac = platform::hmacSha256("Jefe", "what do ya want for nothing?");
  ASSERT_TRUE(mac.has_value());
  EXPECT_EQ(base::HexLower(*mac), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

}  // namespace
