#pragma once
// Storing a file as an object: one PUT for a small file, a multipart upload
// for a large one.

#include <cstdint>
#include <string>

#include "lib/s3client/transport.hpp"
#include "tools/common/sourceFile.hpp"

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

// The whole file, as it was opened, in one PUT. A file that changed since
// its opening stops the body before its last byte, so nothing is stored.
common::Result<StoredObject> putSingle(const Connection& connection, const std::string& region,
                                       const ObjectTarget& target, const common::SourceFile& source,
                                       const RetryPolicy& policy, const TransferHooks& hooks);

// A multipart upload of the file as it was opened, with up to partsInFlight
// parts sent at once, each read from the file at its offset. The file is
// looked at again before the upload is completed. On any failure (a file
// that changed among them) the upload is aborted, so the service keeps no
// parts of it and the earlier object stays.
common::Result<StoredObject> putMultipart(const Connection& connection, const std::string& region,
                                          const ObjectTarget& target, const common::SourceFile& source,
                                          const PartPlan& plan, int partsInFlight, const RetryPolicy& policy,
                                          const TransferHooks& hooks);

}  // namespace s3client
