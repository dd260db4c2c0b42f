#pragma once
// The upload progress line on standard error, shared by every upload of the
// program: "Загрузка <sent>/<total>", redrawn in place on a console and one
// line per drawing when the stream is redirected.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace progress {

// A byte count as the progress line shows it: "7 B", "1023 B", "1.5 KiB",
// "118 MiB" (binary units, one decimal below ten, none from ten on).
std::string SizeText(std::int64_t n);

// The progress text for a count of bytes sent and the total.
std::string ProgressText(std::int64_t progress, std::int64_t total);

// The same with the rate, for an upload held to a limit: "Загрузка 30
// MiB/100 MiB, 10 MiB/с".
std::string ProgressText(std::int64_t progress, std::int64_t total, std::int64_t bytesPerSecond);

// Draws the upload progress of one file. Drawings after the first come at
// most once a second, until finish() draws the final count and ends the
// line. Every method is safe to call from several threads at once, since
// multipart uploads send their parts in parallel.
class UploadProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit UploadProgress(std::int64_t total, std::FILE* stream = stderr);
  // For tests: the console decision and the clock given from outside.
  UploadProgress(std::int64_t total, std::FILE* stream, bool console, Clock now);

  // Every drawing from now on shows the average rate since the progress
  // was made, as the download bar does (ProgressText with the rate); for an
  // upload held to a limit.
  void showRate();
  // The first drawing, with the count so far, before any byte is read.
  void start();
  // Counts bytes read; draws when nothing has been drawn since start() or
  // at least a second has passed since the last drawing.
  void add(std::int64_t bytes);
  // Draws the count so far a last time and ends the line.
  void finish();
  // Ends the line drawn in place on a console, so that a line written to the
  // console next stands on its own; the next drawing starts a new line.
  void interrupt();

  [[nodiscard]] std::int64_t progress() const;

 private:
  void draw(std::int64_t progress, std::int64_t total);
  std::int64_t averageRate(std::int64_t progress) const;

  mutable std::mutex mutex_;
  std::int64_t total_;
  std::int64_t progress_ = 0;
  std::FILE* stream_;
  bool console_;
  Clock now_;
  std::optional<std::chrono::steady_clock::time_point> lastDrawing_;
  bool showRate_ = false;
  std::chrono::steady_clock::time_point made_;
  std::size_t maxLength_ = 0;
  bool lineOpen_ = false;  // a drawing in place waits on the console for the next
};

}  // namespace progress
