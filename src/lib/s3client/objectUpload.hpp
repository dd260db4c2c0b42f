#pragma once
// Storing a file as an object: one PUT for a small file, a multipart upload
// for a large one.

#include <cstdint>
#include <string>

#include "lib/s3client/transport.hpp"

namespace s3client {

inline constexpr std::int64_t kMiB = 1024 * 1024;
// S3's limits: parts per upload, smallest part but the last, largest part,
// largest object.
inline constexpr int kMaxParts = 10000;
inline constexpr std::int64_t kMinPartSize = 5 * kMiB;
inline constexpr std::int64_t kMaxPartSize = 5 * 1024 * kMiB;
inline constexpr std::int64_t kMaxObjectSize = 5 * 1024 * 1024 * kMiB;

struct ObjectTarget {
  std::string bucket;
  std::string key;
  std::string contentType;
};

// How a file of size bytes is cut: parts of at least minPartSize, grown in
// whole MiB until the file fits in kMaxParts parts; the last part takes the rest.
struct PartPlan {
  std::int64_t partSize = 0;
  int count = 0;
};
PartPlan planParts(std::int64_t size, std::int64_t minPartSize);

// The size and the ETag of the stored object.
struct StoredObject {
  std::int64_t size = 0;
  std::string etag;
};

// The whole file in one PUT.
common::Result<StoredObject> putSingle(const Connection& connection, const std::string& region,
                                       const ObjectTarget& target, const platform::InputFile& file, std::int64_t size,
                                       const RetryPolicy& policy, const TransferHooks& hooks);

// A multipart upload with up to partsInFlight parts sent at once, each read
// from the file at its offset. On failure the upload is aborted, so the
// service keeps no parts of it.
common::Result<StoredObject> putMultipart(const Connection& connection, const std::string& region,
                                          const ObjectTarget& target, const platform::InputFile& file,
                                          std::int64_t size, const PartPlan& plan, int partsInFlight,
                                          const RetryPolicy& policy, const TransferHooks& hooks);

}  // namespace s3client
