#pragma once
// The answer of a WebDAV server to PROPFIND (RFC 4918, 207 Multi-Status):
// each resource it describes, by its href, and the properties it states for
// it under a propstat with status 200. Servers list the properties they lack
// under 404; those are left out.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace webdav {

// The namespace of WebDAV's own elements and properties.
inline constexpr std::string_view kDav = "DAV:";

// An element's name: its namespace and its local name ({"DAV:",
// "getcontentlength"}).
struct Name {
  std::string space;
  std::string local;

  bool operator==(const Name&) const = default;
};

struct Property {
  Name name;
  std::string text;            // its text, with the blanks around it trimmed
  std::vector<Name> children;  // the elements it holds (resourcetype: collection)
};

struct Response {
  std::string href;  // as the server wrote it, still percent-encoded, blanks around it trimmed
  // In the order the answer lists them; where one prop names a property
  // twice, the first.
  std::vector<Property> properties;
};

struct Multistatus {
  std::vector<Response> responses;
};

// The responses of a 207 answer's body; an error when the body is no XML or
// no multistatus. Prefixes are read through the xmlns declarations in scope.
base::Result<Multistatus> parseMultistatus(std::string_view body);

}  // namespace webdav
