#pragma once
// Where the S3 service is and how a bucket is addressed on it.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace s3client {

// A service address: a host name or IP address, and a port (0 = the HTTPS
// default). Requests always go over HTTPS.
struct Endpoint {
  std::string host;  // an IPv6 address keeps its brackets
  int port = 0;
};

// Parses "host" or "host:port". A scheme, a path, a query, user data or a
// malformed port is refused with a reason naming what is wrong.
base::Result<Endpoint> ParseEndpoint(std::string_view text);

// True for Amazon's own S3 endpoints (*.amazonaws.com, *.amazonaws.com.cn).
bool isAmazonHost(std::string_view host);

// True when a bucket name can stand as the first label of a host name under
// TLS: 3 to 63 lower-case letters, digits and hyphens, no dots.
bool isVirtualHostable(std::string_view bucket);

// The host and the URI-encoded path of an object (or of the bucket itself
// when key is empty): virtual-hosted style on Amazon's endpoints for buckets
// that allow it, path style everywhere else.
struct Location {
  std::string hostHeader;  // host[:port] as sent in the Host header
  std::string path;        // starts with "/", encoded as it is sent and signed
};
Location locate(const Endpoint& endpoint, std::string_view bucket, std::string_view key);

// The request URL for a location over HTTPS.
std::string urlOf(const Location& location);

}  // namespace s3client
