#include "base/text.hpp"
#include "lib/s3client/objectUpload.hpp"
#include "lib/s3client/sigv4.hpp"

namespace s3client {

base::Result<StoredObject> putSingle(const Connection& connection, const std::string& region,
                                     const ObjectTarget& target, const transfer::SourceFile& source,
                                     const RetryPolicy& policy, const TransferHooks& hooks) {
  const std::int64_t size = source.opened.size;
  Session session;
  Request request{"PUT", target.bucket, target.key, {}, {{"Content-Type", target.contentType}}, {&source.file, 0, size},
                  {}};
  // The file is looked at again before the last byte goes out, so that a
  // file that changed meanwhile is never stored whole; an empty file has
  // no last byte and is looked at before the request.
  auto unchanged = [&source] { return transfer::CheckUnchanged(source); };
  if (size == 0) {
    if (auto same = unchanged(); !same) return std::unexpected(same.error());
  } else {
    request.beforeLastByte = unchanged;
  }
  auto answer = send(connection, session, request, region, policy, hooks);
  if (!answer) return std::unexpected(answer.error());
  return checkStored(connection, session, region, target, {size, base::HexLower(answer->bodyMd5)}, policy);
}

}  // namespace s3client
