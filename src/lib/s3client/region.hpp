#pragma once
// Finding a bucket's region with GetBucketLocation.

#include <string>
#include <string_view>

#include "lib/s3client/transport.hpp"

namespace s3client {

// The region every S3 service answers a request signed for, and the one an
// empty location stands for.
inline constexpr std::string_view kDefaultRegion = "us-east-1";

// The region a LocationConstraint names: empty means us-east-1, and the
// legacy "EU" means eu-west-1.
std::string regionOfLocation(std::string_view constraint);

// Asks the service where the bucket lives, signing for us-east-1. A service
// that answers with anything but a location (it does not support the
// request, or refuses it to these keys) gets us-east-1; the request that
// follows then reports any real fault. Only a failed transport is an error.
base::Result<std::string> lookupRegion(const Connection& connection, Session& session, const std::string& bucket,
                                       const RetryPolicy& policy);

}  // namespace s3client
