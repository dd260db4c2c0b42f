/*
 * Repeats a request until it succeeds, fails for good, runs out of tries or is stopped.
 * TryWithRetries drives the loop: counted failures wait on a delay local to the call, while
 * failures within an outage budget ask Outage::failed for the next moment to try. Several threads
 * may share one Outage, whose mutex guards its start, the agreed next try and the growing delay.
 * The curl functions sort libcurl's result codes and read the server's own wait.
 */
#include "lib/transfer/retry.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/format.hpp"
#include "lib/transfer/curl.hpp"

namespace transfer {

namespace {

constexpr Milliseconds kStopCheck{50};
constexpr std::int64_t kOutageBudgetSeconds = 15 * 60;
// Caps the environment's budget and a server's Retry-After alike, which also keeps the conversion
// from seconds to milliseconds from overflowing.
constexpr std::int64_t kMaxBudgetSeconds = 24 * 3600;

bool stopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(std::memory_order_relaxed); }

// The budget the environment variable sets for tests, or the program's own.
Milliseconds outageBudget() {
  std::int64_t seconds = kOutageBudgetSeconds;
  if (const char* text = std::getenv("TAVREL_RETRY_BUDGET_SECONDS"); text != nullptr) {
    std::string_view value(text);
    std::int64_t given = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), given);
    if (error == std::errc() && end == value.data() + value.size() && given >= 1) {
      seconds = std::min(given, kMaxBudgetSeconds);
    }
  }
  return std::chrono::seconds(seconds);
}

std::string durationText(Milliseconds length) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length).count();
  if (seconds < 60) return base::format("%d с", seconds);
  return base::format("%d мин %d с", seconds / 60, seconds % 60);
}

}  // namespace

RetryPolicy CountedRetries() { return RetryPolicy{}; }

RetryPolicy OutageRetries(OutageNotice notice) {
  RetryPolicy policy;
  policy.outageBudget = outageBudget();
  policy.onOutage = std::move(notice);
  return policy;
}

RetryPolicy Counted(RetryPolicy policy) {
  policy.outageBudget = Milliseconds{0};
  return policy;
}

bool IsTransientStatus(long status) {
  switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504: return true;
    default: return false;
  }
}

// Sleeps in slices of at most 50 ms, so a stop is seen about that soon. A delay of zero or less
// skips the loop and just reads the flag.
bool PauseUnlessStopped(Milliseconds delay, const std::atomic<bool>* stop) {
  auto until = std::chrono::steady_clock::now() + delay;
  while (std::chrono::steady_clock::now() < until) {
    if (stopped(stop)) return false;
    auto left = std::chrono::duration_cast<Milliseconds>(until - std::chrono::steady_clock::now());
    std::this_thread::sleep_for(std::min(kStopCheck, left));
  }
  return !stopped(stop);
}

// ---- Outage -------------------------------------------------------------------

Outage::Outage() : random_(std::random_device{}()) {}

// delay_ and resumeAt_ may stay stale, since the next failure sets both again when it finds since_
// empty.
void Outage::ended() {
  std::lock_guard lock(mutex_);
  since_.reset();
}

Milliseconds Outage::lasted(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  if (!since_) return Milliseconds{0};
  return std::chrono::duration_cast<Milliseconds>(now - *since_);
}

// Between half and all of the nominal wait, so that clients cut off by the
// same outage do not all come back in the same instant.
Milliseconds Outage::jittered(Milliseconds nominal) {
  // A nominal 500 ms gives 250 to 500 ms. The caller holds mutex_, which also guards random_.
  auto half = nominal.count() / 2;
  std::uniform_int_distribution<std::int64_t> share(0, half);
  return Milliseconds{nominal.count() - half + share(random_)};
}

std::optional<Outage::Clock::time_point> Outage::failed(const RetryPolicy& policy,
                                                        std::optional<Milliseconds> retryAfter, const std::string& what,
                                                        Clock::time_point now) {
  Milliseconds wait{0};
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    if (!since_) {
      since_ = now;
      delay_ = policy.firstDelay;
      // Starting at now lets this first failure pass the check against resumeAt_ below and agree
      // on a wait.
      resumeAt_ = now;
      first = true;
    }
    const auto end = *since_ + policy.outageBudget;
    // since_ stays set, so lasted() can still tell the length, and later failures get nothing
    // either until a request succeeds.
    if (now >= end) return std::nullopt;
    // A failure of a try made before the next try agreed on only waits
    // for it; a later one agrees on the next, a wait further on.
    if (now < resumeAt_) return resumeAt_;
    // The server's wait is taken without jitter but capped: 120 s becomes 60 s with the default
    // maxDelay. The delay doubles either way.
    wait = retryAfter ? std::min(*retryAfter, policy.maxDelay) : jittered(delay_);
    delay_ = std::min(delay_ * 2, policy.maxDelay);
    // Rounded up: the try after the last wait comes at the end of the budget, not just before it.
    wait = std::min(wait, std::chrono::ceil<Milliseconds>(end - now));
    // With a 900 s budget and a failure 890 s in, a 40 s wait has been cut to 10 s; if the try at
    // 900 s fails too, the budget check ends it.
    resumeAt_ = now + wait;
  }
  // Called after the lock is released, so a slow callback does not hold up the other threads. The
  // result uses local values, as resumeAt_ may have moved on by then.
  if (first && policy.onOutage) policy.onOutage(what, wait);
  return now + wait;
}

// ---- Tries --------------------------------------------------------------------

Tried TryWithRetries(const RetryPolicy& policy, const std::atomic<bool>* stop, const std::function<Try(int)>& once,
                     Outage* outage, const std::string& what) {
  Outage own;
  Outage& shared = outage != nullptr ? *outage : own;
  const bool budgeted = policy.outageBudget > Milliseconds{0};
  Milliseconds delay = policy.firstDelay;
  int counted = 0;  // counted failures so far
  for (int attempt = 1;; ++attempt) {
    Try outcome = once(attempt);
    if (!outcome.error) {
      if (budgeted) shared.ended();
      return Tried{std::nullopt, attempt, {}};
    }
    if (!outcome.transient) return Tried{std::move(outcome.error), attempt, {}};
    if (!budgeted || outcome.counted) {
      // With the defaults the waits are 0.5, 1, 2 and 4 s, and the fifth failure returns without
      // waiting. Within a budget, these failures neither start nor extend the shared outage.
      if (++counted >= policy.attempts || !PauseUnlessStopped(delay, stop)) {
        return Tried{std::move(outcome.error), attempt, {}};
      }
      delay = std::min(delay * 2, policy.maxDelay);
      continue;
    }
    const auto now = Outage::Clock::now();
    auto resume = shared.failed(policy, outcome.retryAfter, what, now);
    // The outage's length is filled in only here, so TriesText names an outage only when the
    // budget ran out.
    if (!resume) return Tried{std::move(outcome.error), attempt, shared.lasted(now)};
    if (!PauseUnlessStopped(std::chrono::duration_cast<Milliseconds>(*resume - now), stop)) {
      return Tried{std::move(outcome.error), attempt, {}};
    }
  }
}

std::string TriesText(const Tried& tried) {
  if (tried.outage <= Milliseconds{0}) return base::format("попыток: %d", tried.attempts);
  return base::format("попыток: %d, сервер недоступен %s", tried.attempts, durationText(tried.outage));
}

// ---- libcurl's side, for lib's own use -----------------------------------------

namespace curl {

bool isTransient(CURLcode code) {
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

// Unlike isTransient, this leaves out failed name lookups, connections and handshakes, where no
// request has gone out yet, and takes in an abort by callback, which may come mid-request.
bool mayBeLost(CURLcode code) {
  switch (code) {
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_ABORTED_BY_CALLBACK:  // the pace check, a stop, or the body's own failure
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return true;
    default: return false;
  }
}

std::optional<std::chrono::milliseconds> retryAfter(CURL* handle) {
  curl_off_t seconds = -1;
  if (curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &seconds) != CURLE_OK || seconds <= 0) return std::nullopt;
  return std::chrono::seconds(std::min<curl_off_t>(seconds, kMaxBudgetSeconds));
}

}  // namespace curl

}  // namespace transfer
