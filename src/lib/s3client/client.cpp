#include "lib/s3client/client.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "lib/s3client/objectUpload.hpp"
#include "lib/s3client/region.hpp"
#include "lib/transfer/parts.hpp"
#include "lib/transfer/rateLimit.hpp"
#include "lib/transfer/sourceFile.hpp"

namespace s3client {

namespace {

constexpr const char* kThresholdVariable = "TAVREL_S3_MULTIPART_THRESHOLD";
// Parts of 16 MiB: a 64 MiB file just above the threshold goes in five.
constexpr std::int64_t kMinPartSize = 16 * transfer::kMiB;

base::Result<std::string> regionOf(Client& client, const std::string& bucket) {
  if (auto known = client.regions.find(bucket); known != client.regions.end()) return known->second;
  Session session;
  auto region = lookupRegion(client.connection, session, bucket, client.options.retry);
  if (!region) return region;
  client.regions[bucket] = *region;
  return region;
}

base::Result<StoredObject> store(Client& client, const FileUpload& upload, const std::string& region,
                                 const transfer::SourceFile& source) {
  const std::int64_t size = source.opened.size;
  if (size > kMaxObjectSize) {
    return base::fail("файл размером %d байт больше наибольшего объекта S3 (5 ТиБ)", size);
  }
  if (upload.onStart) upload.onStart(size);
  ObjectTarget target{upload.bucket, upload.key, upload.contentType};
  // The requests of the upload ride out an outage of minutes together.
  transfer::Outage outage;
  const RetryPolicy policy = transfer::OutageRetries(upload.onOutage);
  TransferHooks hooks{upload.onBytesSent, nullptr, &outage, {}, nullptr};
  const Options& options = client.options;
  std::optional<transfer::RateLimit> limit;
  if (size <= options.threshold) {
    if (upload.limitRate > 0) hooks.rateLimit = &limit.emplace(upload.limitRate);
    hooks.what = "отправку файла";
    return putSingle(client.connection, region, target, source, policy, hooks);
  }
  transfer::PartPlan plan = transfer::PlanParts(size, options.minPartSize);
  // The parts in flight share one limit, so that together they keep to it.
  if (upload.limitRate > 0) hooks.rateLimit = &limit.emplace(upload.limitRate, std::min(options.inFlight, plan.count));
  return putMultipart(client.connection, region, target, source, plan, options.inFlight, policy, hooks);
}

}  // namespace

Options defaultOptions() { return transfer::PartSettingsFor(kThresholdVariable, kMinPartSize); }

base::Result<Client> NewClient(std::string_view endpoint, Credentials credentials) {
  auto parsed = ParseEndpoint(endpoint);
  if (!parsed) return std::unexpected(parsed.error());
  return Client{Connection{*parsed, std::move(credentials)}, defaultOptions(), {}};
}

base::Result<UploadInfo> PutFile(Client& client, const FileUpload& upload) {
  auto stored = [&]() -> base::Result<StoredObject> {
    // Opened before any request: a file that cannot be read (on Windows, one
    // that another program still writes) fails before the service is asked.
    auto source = transfer::OpenSourceFile(upload.filePath);
    if (!source) return std::unexpected(source.error());
    auto region = regionOf(client, upload.bucket);
    if (!region) return std::unexpected(region.error());
    return store(client, upload, *region, *source);
  }();
  if (!stored) {
    return base::fail(base::Error::wrap(stored.error(), "Не удалось загрузить файл %s в бакет %s под ключом %s: %w",
                                        upload.filePath, upload.bucket, upload.key));
  }
  return UploadInfo{upload.bucket, upload.key, stored->size, stored->etag, stored->etagMatched};
}

}  // namespace s3client
