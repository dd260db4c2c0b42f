#include "lib/s3client/objectUpload.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include "lib/s3client/digest.hpp"
#include "lib/s3client/xml.hpp"

namespace s3client {

namespace {

// What the part senders share. Each part's ETag and MD5 are written by the
// one sender that took the part; the senders have ended before they are read.
struct PartJob {
  const Connection& connection;
  const std::string& region;
  const ObjectTarget& target;
  const std::string& uploadId;
  const transfer::SourceFile& source;
  transfer::PartPlan plan;
  const RetryPolicy& policy;
  const TransferHooks& hooks;
  std::vector<Session> sessions;  // one for each sender, kept from part to part
  std::vector<std::string> etags;
  std::vector<std::string> md5s;  // of each part as it was last sent, raw bytes: the object's ETag comes from them
};

Request partRequest(const PartJob& job, int index) {
  transfer::PartRange range = job.plan.range(index, job.source.opened.size);
  return Request{"PUT",
                 job.target.bucket,
                 job.target.key,
                 {{"partNumber", std::to_string(index + 1)}, {"uploadId", job.uploadId}},
                 {},
                 {&job.source.file, range.offset, range.length},
                 {}};
}

base::Status sendPart(PartJob& job, int index, int sender, const std::atomic<bool>& stopped) {
  TransferHooks hooks{job.hooks.onBytesSent, &stopped, job.hooks.outage, base::format("отправку части %d", index + 1),
                      job.hooks.rateLimit};
  auto answer = send(job.connection, job.sessions[static_cast<std::size_t>(sender)], partRequest(job, index),
                     job.region, job.policy, hooks);
  if (!answer) return base::fail(base::Error::wrap(answer.error(), "часть %d из %d: %w", index + 1, job.plan.count));
  if (answer->etag.empty()) return base::fail("S3 не вернул ETag части %d", index + 1);
  job.etags[static_cast<std::size_t>(index)] = answer->etag;
  job.md5s[static_cast<std::size_t>(index)] = answer->bodyMd5;
  return {};
}

base::Result<std::string> initiate(const Connection& connection, Session& session, const std::string& region,
                                   const ObjectTarget& target, const RetryPolicy& policy, const TransferHooks& upload) {
  TransferHooks hooks{nullptr, nullptr, upload.outage, {}, nullptr};
  Request request{"POST", target.bucket, target.key, {{"uploads", ""}}, {{"Content-Type", target.contentType}}, {}, {}};
  auto answer = send(connection, session, request, region, policy, hooks);
  if (!answer) return std::unexpected(answer.error());
  return parseUploadId(answer->body);
}

// The service's answer to the completion, a refusal included; an error when
// none came.
base::Result<Response> complete(const Connection& connection, Session& session, const std::string& region,
                                const ObjectTarget& target, const std::string& uploadId,
                                const std::vector<std::string>& etags, const RetryPolicy& policy) {
  Request request{"POST",
                  target.bucket,
                  target.key,
                  {{"uploadId", uploadId}},
                  {{"Content-Type", "application/xml"}},
                  {},
                  completeMultipartBody(etags),
                  true};
  // Counted tries: a completion sent again finds the upload gone when the
  // lost one completed it, which lostCompletion tells.
  auto answer = send(connection, session, request, region, transfer::Counted(policy));
  if (!answer) return base::fail(base::Error::wrap(answer.error(), "завершение составной загрузки: %w"));
  return answer;
}

// A completion sent again after its answer was lost finds the upload gone
// when the lost one completed it: S3 then knows the upload no more. Not only
// our retries send it again: libcurl itself repeats a request once, unseen,
// when a kept-alive connection closes without a byte of answer.
bool lostCompletion(const Response& answer) {
  std::optional<ServiceError> error = parseError(answer.body);
  return error && error->Code == "NoSuchUpload";
}

// Aborts the upload after a failure; the failure is returned, with a note
// when the abort failed too and parts may be left behind.
base::Error abortAfter(const base::Error& failure, const Connection& connection, Session& session,
                       const std::string& region, const ObjectTarget& target, const std::string& uploadId,
                       const RetryPolicy& policy) {
  Request request{"DELETE", target.bucket, target.key, {{"uploadId", uploadId}}, {}, {}, {}};
  // The clean-up after a failure keeps to a few tries: after an outage that
  // outlasted the budget, the run has waited long enough.
  auto aborted = send(connection, session, request, region, transfer::Counted(policy));
  if (aborted) return failure;
  return base::Error::wrap(failure, "%w (отменить составную загрузку %s не удалось: %s)", uploadId,
                           aborted.error().text());
}

}  // namespace

base::Result<StoredObject> putMultipart(const Connection& connection, const std::string& region,
                                        const ObjectTarget& target, const transfer::SourceFile& source,
                                        const transfer::PartPlan& plan, int partsInFlight, const RetryPolicy& policy,
                                        const TransferHooks& hooks) {
  Session session;
  auto uploadId = initiate(connection, session, region, target, policy, hooks);
  if (!uploadId) return base::fail(base::Error::wrap(uploadId.error(), "начало составной загрузки: %w"));

  PartJob job{connection, region, target, *uploadId, source, plan, policy, hooks, {}, {}, {}};
  job.sessions = std::vector<Session>(static_cast<std::size_t>(std::max(1, partsInFlight)));
  job.etags.resize(static_cast<std::size_t>(plan.count));
  job.md5s.resize(static_cast<std::size_t>(plan.count));
  auto sent = transfer::RunInParallel(plan.count, partsInFlight,
                                      [&job](int index, int sender, const std::atomic<bool>& stopped) {
                                        return sendPart(job, index, sender, stopped);
                                      });
  if (!sent) return base::fail(abortAfter(sent.error(), connection, session, region, target, *uploadId, policy));
  // Every part is sent; a file that changed meanwhile must not become the object.
  if (auto same = transfer::CheckUnchanged(source); !same) {
    return base::fail(abortAfter(same.error(), connection, session, region, target, *uploadId, policy));
  }

  auto objectEtag = multipartEtag(job.md5s);
  if (!objectEtag) {
    return base::fail(abortAfter(objectEtag.error(), connection, session, region, target, *uploadId, policy));
  }
  const SentObject expected{source.opened.size, *objectEtag};

  auto completion = complete(connection, session, region, target, *uploadId, job.etags, policy);
  if (!completion) {
    return base::fail(abortAfter(completion.error(), connection, session, region, target, *uploadId, policy));
  }
  if (!succeeded(*completion)) {
    base::Error refused = base::Error::wrap(answerFailure(*completion), "завершение составной загрузки: %w");
    if (!lostCompletion(*completion)) {
      return base::fail(abortAfter(refused, connection, session, region, target, *uploadId, policy));
    }
    // Nothing is left to abort; the object alone tells whether the lost try
    // completed this upload: whole, with the ETag of these very parts.
    auto held = checkStored(connection, session, region, target, expected, policy);
    if (!held) return base::fail(base::Error::wrap(held.error(), "%s; %w", refused.text()));
    return held;
  }
  return checkStored(connection, session, region, target, expected, policy);
}

}  // namespace s3client
