#include "lib/transfer/retry.hpp"

#include <algorithm>
#include <thread>

namespace transfer {

namespace {

constexpr std::chrono::milliseconds kStopCheck{50};

bool stopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(std::memory_order_relaxed); }

}  // namespace

bool IsTransientTransport(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return true;
    default: return false;
  }
}

bool IsTransientStatus(long status) { return status >= 500 || status == 408 || status == 429; }

bool PauseUnlessStopped(std::chrono::milliseconds delay, const std::atomic<bool>* stop) {
  auto until = std::chrono::steady_clock::now() + delay;
  while (std::chrono::steady_clock::now() < until) {
    if (stopped(stop)) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    std::this_thread::sleep_for(std::min(kStopCheck, left));
  }
  return !stopped(stop);
}

Tried TryWithRetries(const RetryPolicy& policy, const std::atomic<bool>* stop, const std::function<Try(int)>& once) {
  std::chrono::milliseconds delay = policy.firstDelay;
  for (int attempt = 1;; ++attempt) {
    Try outcome = once(attempt);
    if (!outcome.error) return Tried{std::nullopt, attempt};
    if (!outcome.transient || attempt >= policy.attempts || !PauseUnlessStopped(delay, stop)) {
      return Tried{std::move(outcome.error), attempt};
    }
    delay *= 2;
  }
}

}  // namespace transfer
