#include "lib/s3client/objectUpload.hpp"

#include <atomic>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "lib/s3client/xml.hpp"

namespace s3client {

namespace {

// What the part senders share. Each part's ETag is written by the one
// sender that took the part; the threads are joined before it is read.
struct PartJob {
  const Connection& connection;
  const std::string& region;
  const ObjectTarget& target;
  const std::string& uploadId;
  const common::SourceFile& source;
  PartPlan plan;
  const RetryPolicy& policy;
  const TransferHooks& hooks;
  std::atomic<int> nextPart{0};
  std::atomic<bool> stopped{false};
  std::vector<std::string> etags;
  std::optional<common::Error> failure;  // written only by the sender that stopped the job
};

Request partRequest(const PartJob& job, int index) {
  std::int64_t offset = job.plan.partSize * index;
  std::int64_t length = std::min(job.plan.partSize, job.source.opened.size - offset);
  return Request{"PUT",
                 job.target.bucket,
                 job.target.key,
                 {{"partNumber", std::to_string(index + 1)}, {"uploadId", job.uploadId}},
                 {},
                 {&job.source.file, offset, length},
                 {}};
}

void stopWith(PartJob& job, common::Error error) {
  if (!job.stopped.exchange(true)) job.failure = std::move(error);
}

// Takes parts in order until none are left or the job is stopped.
void sendParts(PartJob& job) {
  Session session;
  TransferHooks hooks{job.hooks.onBytesSent, &job.stopped};
  for (;;) {
    int index = job.nextPart.fetch_add(1);
    if (index >= job.plan.count || job.stopped.load()) return;
    auto answer = send(job.connection, session, partRequest(job, index), job.region, job.policy, hooks);
    if (!answer && job.stopped.load()) return;  // another part failed first
    if (!answer) return stopWith(job, common::Error::wrap(answer.error(), "часть %d из %d: %w", index + 1, job.plan.count));
    if (answer->etag.empty()) return stopWith(job, common::Error::make("S3 не вернул ETag части %d", index + 1));
    job.etags[static_cast<std::size_t>(index)] = answer->etag;
  }
}

// Runs the senders: this thread is one of them, the others are started
// beside it. A sender that cannot be started leaves its share to the rest.
void runSenders(PartJob& job, int count) {
  std::vector<std::thread> helpers;
  for (int i = 1; i < count; ++i) {
    try {
      helpers.emplace_back(sendParts, std::ref(job));
    } catch (const std::system_error&) {
      break;
    }
  }
  sendParts(job);
  for (std::thread& helper : helpers) helper.join();
}

common::Result<std::string> initiate(const Connection& connection, Session& session, const std::string& region,
                                     const ObjectTarget& target, const RetryPolicy& policy) {
  Request request{"POST", target.bucket, target.key, {{"uploads", ""}}, {{"Content-Type", target.contentType}}, {}, {}};
  auto answer = send(connection, session, request, region, policy);
  if (!answer) return std::unexpected(answer.error());
  return parseUploadId(answer->body);
}

common::Result<std::string> complete(const Connection& connection, Session& session, const std::string& region,
                                     const ObjectTarget& target, const std::string& uploadId,
                                     const std::vector<std::string>& etags, const RetryPolicy& policy) {
  Request request{"POST",
                  target.bucket,
                  target.key,
                  {{"uploadId", uploadId}},
                  {{"Content-Type", "application/xml"}},
                  {},
                  completeMultipartBody(etags)};
  auto answer = send(connection, session, request, region, policy);
  if (!answer) return common::fail(common::Error::wrap(answer.error(), "завершение составной загрузки: %w"));
  return answer->etag;
}

// Aborts the upload after a failure; the failure is returned, with a note
// when the abort failed too and parts may be left behind.
common::Error abortAfter(const common::Error& failure, const Connection& connection, Session& session,
                         const std::string& region, const ObjectTarget& target, const std::string& uploadId,
                         const RetryPolicy& policy) {
  Request request{"DELETE", target.bucket, target.key, {{"uploadId", uploadId}}, {}, {}, {}};
  auto aborted = send(connection, session, request, region, policy);
  if (aborted) return failure;
  return common::Error::wrap(failure, "%w (отменить составную загрузку %s не удалось: %s)", uploadId,
                             aborted.error().text());
}

}  // namespace

PartPlan planParts(std::int64_t size, std::int64_t minPartSize) {
  std::int64_t needed = (size + kMaxParts - 1) / kMaxParts;
  std::int64_t partSize = std::max(minPartSize, (needed + kMiB - 1) / kMiB * kMiB);
  int count = size == 0 ? 1 : static_cast<int>((size + partSize - 1) / partSize);
  return PartPlan{partSize, count};
}

common::Result<StoredObject> putMultipart(const Connection& connection, const std::string& region,
                                          const ObjectTarget& target, const common::SourceFile& source,
                                          const PartPlan& plan, int partsInFlight, const RetryPolicy& policy,
                                          const TransferHooks& hooks) {
  Session session;
  auto uploadId = initiate(connection, session, region, target, policy);
  if (!uploadId) return common::fail(common::Error::wrap(uploadId.error(), "начало составной загрузки: %w"));

  PartJob job{connection, region, target, *uploadId, source, plan, policy, hooks, {0}, {false}, {}, {}};
  job.etags.resize(static_cast<std::size_t>(plan.count));
  runSenders(job, std::min(partsInFlight, plan.count));
  if (job.failure) return common::fail(abortAfter(*job.failure, connection, session, region, target, *uploadId, policy));
  // Every part is sent; a file that changed meanwhile must not become the object.
  if (auto same = common::CheckUnchanged(source); !same) {
    return common::fail(abortAfter(same.error(), connection, session, region, target, *uploadId, policy));
  }

  auto etag = complete(connection, session, region, target, *uploadId, job.etags, policy);
  if (!etag) return common::fail(abortAfter(etag.error(), connection, session, region, target, *uploadId, policy));
  return StoredObject{source.opened.size, *etag};
}

}  // namespace s3client
