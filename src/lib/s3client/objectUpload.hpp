#pragma once
// Storing a file as an object: one PUT for a small file, a multipart upload
// for a large one.

#include <cstdint>
#include <string>

#include "lib/s3client/transport.hpp"
#include "lib/transfer/parts.hpp"
#include "lib/transfer/sourceFile.hpp"

namespace s3client {

// S3's largest object; its limits on parts are those of common/parts.hpp.
inline constexpr std::int64_t kMaxObjectSize = 5 * 1024 * 1024 * transfer::kMiB;

struct ObjectTarget {
  std::string bucket;
  std::string key;
  std::string contentType;
};

// The size and the ETag of the stored object, as the service answers for it.
struct StoredObject {
  std::int64_t size = 0;
  std::string etag;
  bool etagMatched = false;  // the ETag was held against what was sent (not opaque)
};

// What was sent, as the stored object must show it.
struct SentObject {
  std::int64_t size = 0;
  std::string etag;  // the ETag of the object stored plainly, without quotes (digest.hpp)
};

// Asks the service for the object (HEAD) and checks that it holds what was
// sent: its size, and its ETag unless the object is encrypted with KMS keys
// or the customer's own (whose ETags are no digest). A 2xx to a PUT or a
// completion proves nothing by itself: a proxy, a firewall's page or a
// misrouted endpoint answers 200 and stores nothing. A missing object,
// another size or ETag, or a HEAD that fails is an error naming the key.
base::Result<StoredObject> checkStored(const Connection& connection, Session& session, const std::string& region,
                                       const ObjectTarget& target, const SentObject& sent, const RetryPolicy& policy);

// The whole file, as it was opened, in one PUT, then checked on the service
// (checkStored). A file that changed since its opening stops the body
// before its last byte, so nothing is stored.
base::Result<StoredObject> putSingle(const Connection& connection, const std::string& region,
                                     const ObjectTarget& target, const transfer::SourceFile& source,
                                     const RetryPolicy& policy, const TransferHooks& hooks);

// A multipart upload of the file as it was opened, with up to partsInFlight
// parts sent at once, each read from the file at its offset. The file is
// looked at again before the upload is completed, and the object checked on
// the service after it (checkStored). On any failure before the completion
// (a file that changed among them) the upload is aborted, so the service
// keeps no parts of it and the earlier object stays.
base::Result<StoredObject> putMultipart(const Connection& connection, const std::string& region,
                                        const ObjectTarget& target, const transfer::SourceFile& source,
                                        const transfer::PartPlan& plan, int partsInFlight, const RetryPolicy& policy,
                                        const TransferHooks& hooks);

}  // namespace s3client
