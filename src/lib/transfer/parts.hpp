#pragma once
// A large file sent in parts, several at once: S3's multipart uploads and
// Nextcloud's chunked uploads, which keep S3's limits (at most 10,000 parts,
// each but the last from 5 MiB to 5 GiB).
//
//   PartPlan plan = PlanParts(size, 16 * kMiB);
//   auto sent = RunInParallel(plan.count, 4, [&](int index, int worker, const std::atomic<bool>& stopped) {
//     PartRange range = plan.range(index, size);   ... send it, giving up early once stopped ...
//   });

#include <atomic>
#include <cstdint>
#include <functional>

#include "base/error.hpp"
#include "lib/transfer/retry.hpp"

namespace transfer {

inline constexpr std::int64_t kMiB = 1024 * 1024;
inline constexpr int kMaxParts = 10000;
inline constexpr std::int64_t kMinPartSize = 5 * kMiB;
inline constexpr std::int64_t kMaxPartSize = 5 * 1024 * kMiB;

struct PartRange {
  std::int64_t offset = 0;
  std::int64_t length = 0;
};

// How a file is cut: parts of partSize bytes, the last one taking the rest.
struct PartPlan {
  std::int64_t partSize = 0;
  int count = 0;

  // Where part index (from 0) of a file of size bytes lies.
  PartRange range(int index, std::int64_t size) const;
};

// Parts of at least minPartSize, grown in whole MiB until the file fits in
// kMaxParts parts. An empty file is one empty part. A file too large for
// kMaxParts parts of kMaxPartSize gets parts above that size; callers refuse
// it before.
PartPlan PlanParts(std::int64_t size, std::int64_t minPartSize);

// How files are sent in parts: above threshold bytes, in parts of at least
// minPartSize, inFlight at once, each part tried as retry says.
struct PartSettings {
  std::int64_t threshold = 0;
  std::int64_t minPartSize = 0;
  int inFlight = 0;
  RetryPolicy retry;
};

// The program's settings for uploads in parts: above 64 MiB, parts of at
// least minPartSize, four at once, five tries. For tests only, the
// environment variable `variable` (a byte count from 1) sets the threshold,
// and the smallest part with it (a quarter of it, but never below
// kMinPartSize); such variables are internal and no setting of the program.
PartSettings PartSettingsFor(const char* variable, std::int64_t minPartSize);

// One part's work: index from 0, worker the slot (0 to inFlight - 1) of the
// thread that runs it, for state that a thread keeps from part to part.
// stopped turns true when another part has failed; the work should then end
// early, and its own failure no longer counts.
using PartWork = std::function<base::Status(int index, int worker, const std::atomic<bool>& stopped)>;

// Runs work for every index from 0 to count - 1 in order, up to inFlight at
// once: this thread is one of the workers, the others are started beside
// it (a thread that cannot be started leaves its share to the rest). The
// first failure stops the handing out of parts and is returned once every
// worker has ended.
base::Status RunInParallel(int count, int inFlight, const PartWork& work);

}  // namespace transfer
