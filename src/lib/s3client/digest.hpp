#pragma once
// The digests that let S3 check every body it is sent: Content-MD5, computed
// from exactly the bytes of the file range that goes out, and the ETag S3
// answers, which for a plainly stored object is the MD5 of what it stored.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "lib/s3client/transport.hpp"

namespace s3client {

// The MD5 of a range of an open file (16 raw bytes), read in pieces.
base::Result<std::string> rangeMd5(const FileRange& range);

// Base64 (RFC 4648, with padding) of raw bytes: the form of Content-MD5.
std::string base64(std::string_view bytes);

// True when the answer says the object is encrypted with KMS keys or with
// the customer's own key: its ETag is then no digest of what was stored.
bool etagIsOpaque(const Response& answer);

// The ETag S3 gives an object stored plainly from a multipart upload,
// without quotes: the MD5 of the parts' MD5s (raw bytes, in part order),
// "-" and the number of parts.
base::Result<std::string> multipartEtag(const std::vector<std::string>& partMd5s);

// The ETag as compared: without its quotes, hexadecimal in small letters.
std::string plainEtag(std::string_view etag);

// True when the ETag is the plain MD5 of the stored bytes: 32 hexadecimal
// digits, and the object is not encrypted with KMS keys or the customer's
// own key (S3 then answers an ETag that is no MD5).
bool etagIsPlainMd5(const Response& answer);

// An error when the answered ETag is a plain MD5 other than md5 (raw bytes
// of what was sent); nothing when it matches or is no plain MD5.
std::optional<base::Error> etagMismatch(const Response& answer, std::string_view md5);

}  // namespace s3client
