#include "tools/progress/progress.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/format.hpp"
#include "platform/console.hpp"

namespace progress {

namespace {

// snprintf into a std::string; the formats here are fixed and short.
template <typename... Args>
std::string printfText(const char* format, Args... args) {
  std::array<char, 64> buffer{};
  int length = std::snprintf(buffer.data(), buffer.size(), format, args...);
  return std::string(buffer.data(), length < 0 ? 0 : static_cast<std::size_t>(length));
}

}  // namespace

std::string SizeText(std::int64_t n) {
  if (n < 10) return printfText("%lld B", static_cast<long long>(n));
  static constexpr std::array<const char*, 7> kUnits = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  const double bytes = static_cast<double>(n);
  std::size_t e = static_cast<std::size_t>(std::floor(std::log(bytes) / std::log(1024.0)));
  if (e >= kUnits.size()) e = kUnits.size() - 1;
  // Rounded half up to one decimal; "%.0f" then prints a value halfway
  // between two integers as the even one.
  const double value = std::floor(bytes / std::pow(1024.0, static_cast<double>(e)) * 10 + 0.5) / 10;
  if (value < 10) return printfText("%.1f %s", value, kUnits[e]);
  return printfText("%.0f %s", value, kUnits[e]);
}

std::string ProgressText(std::int64_t progress, std::int64_t total) {
  return base::format("Загрузка %s/%s", SizeText(progress), SizeText(total));
}

std::string ProgressText(std::int64_t progress, std::int64_t total, std::int64_t bytesPerSecond) {
  return base::format("%s, %s/с", ProgressText(progress, total), SizeText(bytesPerSecond));
}

UploadProgress::UploadProgress(std::int64_t total, std::FILE* stream)
    : UploadProgress(total, stream, platform::isConsole(stream), [] { return std::chrono::steady_clock::now(); }) {}

UploadProgress::UploadProgress(std::int64_t total, std::FILE* stream, bool console, Clock now)
    : total_(total), stream_(stream), console_(console), now_(std::move(now)), made_(now_()) {}

void UploadProgress::showRate() {
  std::lock_guard lock(mutex_);
  showRate_ = true;
}

void UploadProgress::start() {
  std::lock_guard lock(mutex_);
  draw(progress_, total_);
}

void UploadProgress::add(std::int64_t bytes) {
  std::lock_guard lock(mutex_);
  progress_ += bytes;
  const auto now = now_();
  if (!lastDrawing_ || now - *lastDrawing_ >= std::chrono::seconds(1)) {
    draw(progress_, total_);
    lastDrawing_ = now;
  }
}

void UploadProgress::finish() {
  std::lock_guard lock(mutex_);
  draw(progress_, total_);
  draw(-1, -1);
  lastDrawing_.reset();
}

void UploadProgress::interrupt() {
  std::lock_guard lock(mutex_);
  if (!lineOpen_) return;
  draw(-1, -1);
  maxLength_ = 0;
}

std::int64_t UploadProgress::progress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

// Bytes per second since the progress was made; 0 before any time has passed.
std::int64_t UploadProgress::averageRate(std::int64_t progress) const {
  const double seconds = std::chrono::duration<double>(now_() - made_).count();
  if (seconds <= 0) return 0;
  // Beyond what an int64 holds (only a clock that barely moved gives that) the rate stays at the limit.
  return static_cast<std::int64_t>(std::clamp(static_cast<double>(progress) / seconds, 0.0, 9.0e18));
}

// (-1, -1) ends the line. Otherwise a line shorter than the longest one so
// far is padded with blanks so it fully covers it when redrawn in place.
void UploadProgress::draw(std::int64_t progress, std::int64_t total) {
  if (progress == -1 && total == -1) {
    platform::writeText(stream_, "\n");
    lineOpen_ = false;
    return;
  }
  std::string line = showRate_ ? ProgressText(progress, total, averageRate(progress)) : ProgressText(progress, total);
  if (line.size() < maxLength_) line.append(maxLength_ - line.size(), ' ');
  maxLength_ = line.size();
  line += console_ ? "\r" : "\n";
  lineOpen_ = console_;
  platform::writeText(stream_, line);
}

}  // namespace progress
