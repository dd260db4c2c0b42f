#include "lib/s3client/objectUpload.hpp"

namespace s3client {

common::Result<StoredObject> putSingle(const Connection& connection, const std::string& region,
                                       const ObjectTarget& target, const platform::InputFile& file, std::int64_t size,
                                       const RetryPolicy& policy, const TransferHooks& hooks) {
  Session session;
  Request request{"PUT", target.bucket, target.key, {}, {{"Content-Type", target.contentType}}, {&file, 0, size}, {}};
  auto answer = send(connection, session, request, region, policy, hooks);
  if (!answer) return std::unexpected(answer.error());
  return StoredObject{size, answer->etag};
}

}  // namespace s3client
