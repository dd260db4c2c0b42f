/*
 * Checks an uploaded object by asking the server for its headers and comparing the size and, where
 * it can be compared, the ETag with what was sent.
 */
#include "lib/s3client/digest.hpp"
#include "lib/s3client/objectUpload.hpp"
#include "lib/s3client/xml.hpp"

namespace s3client {

base::Result<StoredObject> checkStored(const Connection& connection, Session& session, const std::string& region,
                                       const ObjectTarget& target, const SentObject& sent, const RetryPolicy& policy) {
  // The closing true sets answerIsResult, so a 404 comes back as a response and can be told from a
  // failed transport.
  Request request{"HEAD", target.bucket, target.key, {}, {}, {}, {}, true};
  auto answer = send(connection, session, request, region, policy);
  if (!answer) return base::fail(base::Error::wrap(answer.error(), "проверка объекта %s на сервере: %w", target.key));
  if (answer->status == 404) return base::fail("объект %s на сервере не найден (S3 ответил 404)", target.key);
  if (!succeeded(*answer)) {
    return base::fail(base::Error::wrap(answerFailure(*answer), "проверка объекта %s на сервере: %w", target.key));
  }
  // Tested before the sizes are compared, since -1 means no header and would otherwise be reported
  // as a wrong size.
  if (answer->contentLength < 0) {
    return base::fail("объект %s на сервере: S3 не назвал его размер (нет Content-Length)", target.key);
  }
  if (answer->contentLength != sent.size) {
    return base::fail("объект %s на сервере: размер %d, а отправлено %d байт", target.key, answer->contentLength,
                      sent.size);
  }
  const bool compared = !etagIsOpaque(*answer);
  if (compared) {
    std::string held = plainEtag(answer->etag);
    if (held.empty()) {
      return base::fail("объект %s на сервере: S3 не назвал его ETag, ожидался %s", target.key, sent.etag);
    }
    if (held != sent.etag) return base::fail("объект %s на сервере: ETag %s, ожидался %s", target.key, held, sent.etag);
  }
  // The ETag is returned as answered, not in its plain form; compared tells the caller whether it
  // was checked or only the size was.
  return StoredObject{answer->contentLength, answer->etag, compared};
}

}  // namespace s3client
