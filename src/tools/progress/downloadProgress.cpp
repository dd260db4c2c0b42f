#include "tools/progress/downloadProgress.hpp"

#include <algorithm>
#include <array>

#include "platform/console.hpp"

namespace progress {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr int kBarWidth = 30;

std::string printfText(const char* format, double value, const char* unit) {
  std::array<char, 64> buffer{};
  int length = std::snprintf(buffer.data(), buffer.size(), format, value, unit);
  // snprintf gives the length the whole text would have had: a longer one was cut.
  return std::string(buffer.data(), length < 0 ? 0 : std::min(static_cast<std::size_t>(length), buffer.size() - 1));
}

std::string bar(std::int64_t current, std::int64_t total) {
  int filled = 0;
  if (total > 0)
    filled = static_cast<int>(static_cast<double>(std::clamp(current, std::int64_t{0}, total)) /
                              static_cast<double>(total) * kBarWidth);
  std::string text = "[";
  for (int i = 0; i < kBarWidth; ++i) text += i < filled ? "=" : (i == filled && total > 0 ? ">" : " ");
  return text + "]";
}

std::string percentage(std::int64_t current, std::int64_t total) {
  if (total < 0) return "?%";
  double percent = total == 0 ? 100.0 : static_cast<double>(current) * 100.0 / static_cast<double>(total);
  return printfText("%.2f%s", percent, "%");
}

}  // namespace

std::string BarSizeText(std::int64_t n) {
  static constexpr std::array<const char*, 4> kUnits = {"KiB", "MiB", "GiB", "TiB"};
  if (n < 1024) return std::to_string(n) + " B";
  double value = static_cast<double>(n) / 1024.0;
  std::size_t unit = 0;
  while (unit + 1 < kUnits.size() && value >= 1024.0) {
    value /= 1024.0;
    ++unit;
  }
  return printfText("%.2f %s", value, kUnits[unit]);
}

std::string BarLine(std::int64_t current, std::int64_t total, bool bytes, double secondsElapsed) {
  auto count = [bytes](std::int64_t n) { return bytes ? BarSizeText(n) : std::to_string(n); };
  std::string counters = total < 0 ? count(current) : count(current) + " / " + count(total);
  double perSecond = secondsElapsed > 0 ? static_cast<double>(current) / secondsElapsed : 0.0;
  // Beyond what an int64 holds (only a clock that barely moved gives that) the speed stays at the limit.
  perSecond = std::clamp(perSecond, 0.0, 9.0e18);
  std::string speed = bytes ? BarSizeText(static_cast<std::int64_t>(perSecond)) : printfText("%.2f%s", perSecond, "");
  return counters + " " + bar(current, total) + " " + percentage(current, total) + " " + speed + " p/s";
}

DownloadProgress::DownloadProgress(std::int64_t total, std::FILE* stream)
    : total_(total),
      stream_(stream),
      console_(platform::isConsole(stream)),
      started_(std::chrono::steady_clock::now()),
      worker_([this] { run(); }) {}

DownloadProgress::~DownloadProgress() {
  stop();
  if (console_ && drawn_ && !ended_) platform::writeText(stream_, "\n");
}

void DownloadProgress::finish() {
  stop();
  if (ended_) return;
  draw(true);
  ended_ = true;
}

void DownloadProgress::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

// Redraws in place on a console; a redirected stream gets only the final
// line, so a long download does not fill a log with bar lines.
void DownloadProgress::run() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kRedrawInterval, [this] { return stopping_; })) {
    if (console_) draw(false);
  }
}

void DownloadProgress::draw(bool last) {
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  std::string text = BarLine(current_, total_, bytes_, seconds);
  // A shorter line covers a longer one drawn before it.
  if (text.size() < longest_) text.append(longest_ - text.size(), ' ');
  longest_ = text.size();
  std::string line = console_ ? "\r" + text : text;
  if (last) line += "\n";
  platform::writeText(stream_, line);
  drawn_ = true;
}

}  // namespace progress
