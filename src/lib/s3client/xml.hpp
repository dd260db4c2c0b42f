#pragma once
// The XML documents S3 answers with, and the one it is sent.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace s3client {

// The <Error> document of a failed request.
struct ServiceError {
  std::string Code;
  std::string Message;
  std::string Region;  // AWS names the bucket's region when a request was signed for another
};

// The error document of an answer, when the body is one.
std::optional<ServiceError> parseError(std::string_view body);

// The error a failed answer stands for: the service's code and message when
// the body is an error document, else the HTTP status (and the start of a
// non-XML body, which often names a proxy's complaint).
base::Error answerError(long status, std::string_view body);

// The text of <LocationConstraint> (empty for us-east-1), or nothing when the
// body is not such a document.
std::optional<std::string> parseLocation(std::string_view body);

// <UploadId> of an InitiateMultipartUploadResult.
base::Result<std::string> parseUploadId(std::string_view body);

// The CompleteMultipartUpload document for the parts' ETags, part numbers
// counted from 1 in the order given.
std::string completeMultipartBody(const std::vector<std::string>& etags);

}  // namespace s3client
