#pragma once
// AWS Signature Version 4 for S3, with static credentials: the canonical
// request, the string to sign, the signing key and the Authorization header.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace s3client {

struct Credentials {
  std::string AccessKeyId;
  std::string SecretAccessKey;
};

struct Header {
  std::string name;
  std::string value;
};

// x-amz-content-sha256 of a body that is not hashed (sent over TLS only).
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";
// x-amz-content-sha256 of an empty body.
inline constexpr std::string_view kEmptyPayloadHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// What a request contributes to its signature.
struct SigningInput {
  std::string method;
  std::string path;             // URI-encoded, exactly as sent
  std::string query;            // canonical query text (see canonicalQuery), as sent
  std::vector<Header> headers;  // every header to sign, Host included
  std::string payloadHash;      // the value of x-amz-content-sha256
};

struct CanonicalRequest {
  std::string text;
  std::string signedHeaders;  // "host;x-amz-content-sha256;x-amz-date"
};

// Header names in lower case, values trimmed with inner runs of blanks
// collapsed, sorted by name; repeated names joined with ",".
CanonicalRequest canonicalRequest(const SigningInput& input);

// "20130524T000000Z" of a moment, in UTC.
std::string amzDate(std::chrono::system_clock::time_point moment);

// "20130524/us-east-1/s3/aws4_request".
std::string credentialScope(std::string_view amzDate, std::string_view region);

base::Result<std::string> stringToSign(std::string_view amzDate, std::string_view region,
                                       std::string_view canonicalText);

// The derived key: HMAC chain of "AWS4"+secret, date, region, "s3", "aws4_request".
base::Result<std::string> signingKey(std::string_view secret, std::string_view date, std::string_view region);

// The Authorization header value for a request. amzDate must equal the
// x-amz-date header among the signed headers.
base::Result<std::string> authorization(const Credentials& credentials, std::string_view region,
                                        std::string_view amzDate, const SigningInput& input);

}  // namespace s3client
