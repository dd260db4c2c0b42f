/*
 * Cuts a file size into numbered parts and runs one callback per part on a few threads. PlanParts
 * picks the part size and count, and PartPlan::range turns an index back into a byte range, so
 * workers share no offsets. RunInParallel keeps one Job on its stack: workers draw indexes from
 * its atomic counter until the indexes run out or a part fails. Joining the helpers comes before
 * reading the failure, which has no lock of its own.
 */
#include "lib/transfer/parts.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace transfer {

namespace {

constexpr std::int64_t kDefaultThreshold = 64 * kMiB;
constexpr int kPartsInFlight = 4;

// The threshold that the environment variable sets for tests: a whole
// number from 1, never above kMaxPartSize; nothing when it sets none.
std::optional<std::int64_t> thresholdFromEnvironment(const char* variable) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return std::nullopt;
  std::string_view value(text);
  std::int64_t bytes = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), bytes);
  if (error != std::errc() || end != value.data() + value.size() || bytes < 1) return std::nullopt;
  return std::min(bytes, kMaxPartSize);
}

// What the workers share. The failure is written only by the worker that
// stopped the job, and read after every worker has ended.
struct Job {
  int count = 0;
  const PartWork& work;
  std::atomic<int> next{0};
  std::atomic<bool> stopped{false};
  std::optional<base::Error> failure;
};

void runWorker(Job& job, int worker) {
  for (;;) {
    // The atomic step gives an index to one worker only. The counter may run past count, since
    // every worker ends on one draw too many.
    int index = job.next.fetch_add(1);
    if (index >= job.count || job.stopped.load()) return;
    auto done = job.work(index, worker, job.stopped);
    if (done) continue;
    // exchange returns the old value, so only the first failing worker stores its error; later
    // ones are dropped.
    if (!job.stopped.exchange(true)) job.failure = std::move(done.error());
    return;
  }
}

}  // namespace

PartRange PartPlan::range(int index, std::int64_t size) const {
  std::int64_t offset = partSize * index;
  // With 16 MiB parts of a 40 MiB file, index 2 starts at 32 MiB and gets 8 MiB. The lower bound
  // of 0 keeps an index past the end from getting a negative length.
  return PartRange{offset, std::max<std::int64_t>(0, std::min(partSize, size - offset))};
}

PartPlan PlanParts(std::int64_t size, std::int64_t minPartSize) {
  // Both divisions round up: 200 GiB over 10,000 parts needs 20.48 MiB each, which becomes 21 MiB
  // and gives 9,753 parts.
  std::int64_t needed = (size + kMaxParts - 1) / kMaxParts;
  std::int64_t partSize = std::max(minPartSize, (needed + kMiB - 1) / kMiB * kMiB);
  int count = size == 0 ? 1 : static_cast<int>((size + partSize - 1) / partSize);
  return PartPlan{partSize, count};
}

PartSettings PartSettingsFor(const char* variable, std::int64_t minPartSize) {
  PartSettings settings{kDefaultThreshold, minPartSize, kPartsInFlight, {}};
  if (auto threshold = thresholdFromEnvironment(variable)) {
    settings.threshold = *threshold;
    settings.minPartSize = std::max(kMinPartSize, *threshold / 4);
  }
  return settings;
}

base::Status RunInParallel(int count, int inFlight, const PartWork& work) {
  Job job{count, work, {0}, {false}, {}};
  std::vector<std::thread> helpers;
  for (int worker = 1; worker < std::min(inFlight, count); ++worker) {
    try {
      helpers.emplace_back(runWorker, std::ref(job), worker);
    } catch (const std::system_error&) {
      // Letting the exception out would destroy joinable threads in helpers and terminate the
      // program.
      break;
    }
  }
  runWorker(job, 0);
  for (std::thread& helper : helpers) helper.join();
  if (job.failure) return base::fail(std::move(*job.failure));
  return {};
}

}  // namespace transfer
