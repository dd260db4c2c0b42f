// What the S3 client reads from a service: the XML answers (error documents,
// the bucket location, the multipart upload id), the region a location names,
// and the endpoint as the user writes it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/s3client/endpoint.hpp"
#include "lib/s3client/region.hpp"
#include "lib/s3client/uri.hpp"
#include "lib/s3client/xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);

  (void)s3client::parseError(body);
  if (s3client::answerError(403, body).text().empty()) __builtin_trap();
  if (auto location = s3client::parseLocation(body)) {
    if (s3client::regionOfLocation(*location).empty()) __builtin_trap();
  }
  (void)s3client::parseUploadId(body);

  if (auto endpoint = s3client::ParseEndpoint(body)) {
    // An endpoint the parser accepted must give a request address for any key.
    s3client::Location location = s3client::locate(*endpoint, "bucket", body);
    if (location.path.empty() || location.path[0] != '/') __builtin_trap();
    (void)s3client::urlOf(location);
  }
  std::string encoded = s3client::encodeObjectKey(body);
  if (encoded.size() < body.size()) __builtin_trap();
  return 0;
}
