#pragma once
// The download progress bar on standard error: counters, bar, percentage and
// speed, redrawn every 200 ms by its own worker thread while the caller's
// thread copies the body and advances the count.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace progress {

// Sizes as the bar shows them: whole bytes below 1024 ("512 B"), else two
// decimals in KiB, MiB, GiB or TiB ("1.50 MiB").
std::string BarSizeText(std::int64_t n);

// One drawing of the bar. total -1 means unknown: counters show only the
// count and the percentage "?%". Without byte units the counters and the
// speed are plain numbers.
std::string BarLine(std::int64_t current, std::int64_t total, bool bytes, double secondsElapsed);

class DownloadProgress {
 public:
  explicit DownloadProgress(std::int64_t total, std::FILE* stream = stderr);
  // Stops the worker; a bar that was not finished keeps its last drawing,
  // and on a console its line is ended so that later lines start clean.
  ~DownloadProgress();
  DownloadProgress(const DownloadProgress&) = delete;
  DownloadProgress& operator=(const DownloadProgress&) = delete;

  // Shows the counters as byte sizes from now on.
  void useByteUnits() { bytes_ = true; }
  void add(std::int64_t n) { current_ += n; }
  // Draws the line a last time and ends it.
  void finish();

 private:
  void run();
  void stop();
  void draw(bool last);

  const std::int64_t total_;
  std::FILE* const stream_;
  const bool console_;
  const std::chrono::steady_clock::time_point started_;
  std::atomic<std::int64_t> current_{0};
  std::atomic<bool> bytes_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool drawn_ = false;
  bool ended_ = false;
  std::size_t longest_ = 0;
  std::thread worker_;
};

}  // namespace progress
