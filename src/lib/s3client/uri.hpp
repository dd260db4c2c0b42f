#pragma once
// URI encoding as Signature Version 4 defines it: every byte except the
// unreserved characters A-Z a-z 0-9 - . _ ~ becomes %XX with upper-case hex.

#include <string>
#include <string_view>
#include <vector>

namespace s3client {

// Encodes every byte but the unreserved ones, "/" included.
std::string uriEncode(std::string_view text);

// Encodes an object key segment by segment: the slashes stay, everything
// else is encoded. Empty segments and "." or ".." stay as they are, since S3
// does not normalise keys.
std::string encodeObjectKey(std::string_view key);

struct QueryParam {
  std::string name;
  std::string value;
};

// The canonical query string: names and values encoded, sorted by name and
// then value, "name=value" joined by "&" (an empty value gives "name=").
// The same text is sent in the URL, so what is signed is what is sent.
std::string canonicalQuery(std::vector<QueryParam> params);

}  // namespace s3client
