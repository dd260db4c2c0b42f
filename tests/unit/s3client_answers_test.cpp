// The documents S3 answers with, the one it is sent, and how files are cut
// into parts.

#include <gtest/gtest.h>

#include "lib/s3client/objectUpload.hpp"
#include "lib/s3client/region.hpp"
#include "lib/s3client/xml.hpp"

namespace {

TEST(S3Answers, ErrorsCarryCodeAndMessage) {
  struct Case {
    long status;
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {403,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>SignatureDoesNotMatch</Code><Message>The request "
       "signature we calculated does not match the signature you provided.</Message><RequestId>1</RequestId></Error>",
       "S3 ответил 403 SignatureDoesNotMatch: The request signature we calculated does not match the signature you "
       "provided."},
      {404, "<Error xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Code>NoSuchBucket</Code></Error>",
       "S3 ответил 404 NoSuchBucket"},
      {502, "<html><body>Bad Gateway</body></html>", "S3 ответил 502: <html><body>Bad Gateway</body></html>"},
      {503, "", "S3 ответил 503"},
      {200, "<Error><Code>InternalError</Code><Message>We encountered an internal error.</Message></Error>",
       "S3 ответил 200 InternalError: We encountered an internal error."},
  };
  for (const Case& c : cases) EXPECT_EQ(s3client::answerError(c.status, c.body).text(), c.text);

  auto refusal = s3client::parseError(
      "<Error><Code>AuthorizationHeaderMalformed</Code><Message>m</Message><Region>eu-central-1</Region></Error>");
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->Region, "eu-central-1");
  EXPECT_FALSE(s3client::parseError("<LocationConstraint/>").has_value());
  EXPECT_FALSE(s3client::parseError("not xml").has_value());
}

TEST(S3Answers, LocationAndRegion) {
  struct Case {
    const char* body;
    const char* region;  // nullptr: not a location document
  };
  const Case cases[] = {
      {"<LocationConstraint xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"/>", "us-east-1"},
      {"<?xml version=\"1.0\"?><LocationConstraint>eu-central-1</LocationConstraint>", "eu-central-1"},
      {"<LocationConstraint>EU</LocationConstraint>", "eu-west-1"},
      {"<LocationConstraint>ru-central1</LocationConstraint>", "ru-central1"},
      {"<Other/>", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<std::string> location = s3client::parseLocation(c.body);
    if (c.region == nullptr) {
      EXPECT_FALSE(location.has_value()) << c.body;
    } else {
      ASSERT_TRUE(location.has_value()) << c.body;
      EXPECT_EQ(s3client::regionOfLocation(*location), c.region) << c.body;
    }
  }
}

TEST(S3Answers, UploadIdAndCompleteDocument) {
  auto id = s3client::parseUploadId(
      "<InitiateMultipartUploadResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Bucket>b</Bucket><Key>k</Key>"
      "<UploadId>VXBsb2FkIElE</UploadId></InitiateMultipartUploadResult>");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, "VXBsb2FkIElE");
  EXPECT_FALSE(s3client::parseUploadId("<InitiateMultipartUploadResult/>").has_value());

  std::string body = s3client::completeMultipartBody({"\"a1\"", "\"b&2\""});
  EXPECT_NE(body.find("<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
                      "<Part><PartNumber>1</PartNumber><ETag>\"a1\"</ETag></Part>"
                      "<Part><PartNumber>2</PartNumber><ETag>\"b&amp;2\"</ETag></Part>"
                      "</CompleteMultipartUpload>"),
            std::string::npos)
      << body;
}

TEST(S3Parts, PlanFitsTheLimits) {
  using transfer::kMiB;
  struct Case {
    std::int64_t size;
    std::int64_t minPart;
    std::int64_t partSize;
    int count;
  };
  const Case cases[] = {
      {64 * kMiB + 1, 16 * kMiB, 16 * kMiB, 5},
      {12 * kMiB + 1, 5 * kMiB, 5 * kMiB, 3},
      {6 * 1024 * kMiB, 16 * kMiB, 16 * kMiB, 384},
      // Above 10,000 parts of the smallest size the parts grow in whole MiB.
      {200 * 1024 * kMiB, 16 * kMiB, 21 * kMiB, 9753},
      {s3client::kMaxObjectSize, 16 * kMiB, 525 * kMiB, 9987},
  };
  for (const Case& c : cases) {
    transfer::PartPlan plan = transfer::PlanParts(c.size, c.minPart);
    EXPECT_EQ(plan.partSize, c.partSize) << c.size;
    EXPECT_EQ(plan.count, c.count) << c.size;
    EXPECT_LE(plan.count, transfer::kMaxParts);
    EXPECT_LE(plan.partSize, transfer::kMaxPartSize);
    EXPECT_GE(plan.partSize * plan.count, c.size);
    EXPECT_LT(plan.partSize * (plan.count - 1), c.size);
  }
}

}  // namespace
