#pragma once
// Trying a request again after a failure that passes: a dropped or refused
// connection, a server restarting, an overloaded one, a line or VPN that is
// down for a few minutes. Shared by the S3 client's requests and the
// requests of a Nextcloud upload.
//
// Two ways to retry. Counted: a few tries over seconds, for requests that
// clean up after a failure or whose repetition has rules of its own. Within
// an outage budget: the requests of an upload that may run for hours keep
// trying as long as the outage is shorter than the budget (15 minutes), so a
// router restarting at night does not throw away hours of sending.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "base/error.hpp"

namespace transfer {

using Milliseconds = std::chrono::milliseconds;

// Told once per outage, at its first failure: what is tried again ("отправку
// части 3") and the wait before the next try. May be called from the
// threads that send parts.
using OutageNotice = std::function<void(const std::string& what, Milliseconds wait)>;

// How a request is tried again; waits double from firstDelay up to maxDelay.
struct RetryPolicy {
  int attempts = 5;  // counted tries, while outageBudget is zero
  Milliseconds firstDelay{500};
  Milliseconds maxDelay{60000};
  // Non-zero: transient failures are tried again while the outage they are
  // part of has lasted less than this; attempts then bound only the tries
  // after a damaged body (Try::counted).
  Milliseconds outageBudget{0};
  OutageNotice onOutage = nullptr;
};

// The five counted tries over about 7.5 s that ride out a service
// restarting: for requests outside an upload's body and for the clean-up
// after a failure.
RetryPolicy CountedRetries();

// The policy of an upload's requests: transient failures tried again while
// the outage lasts less than 15 minutes, waits doubling from 0.5 s up to a
// minute with jitter. For tests only, the environment variable
// TAVREL_RETRY_BUDGET_SECONDS (a whole number from 1) sets the budget; it is
// internal and no setting of the program.
RetryPolicy OutageRetries(OutageNotice notice);

// The same policy with the budget dropped: counted tries, as CountedRetries.
RetryPolicy Counted(RetryPolicy policy);

// Failures of the transfer itself worth another try are told by the
// transfer (transfer::http::Failure::transient).

// Answers worth another try: a request time-out (408), too many requests
// (429), the server's failure (500), and a gateway or server that is down
// or overloaded (502, 503, 504). Other answers say something that another
// try would only hear again.
bool IsTransientStatus(long status);

// Sleeps for delay, waking early when *stop turns true (stop may be null);
// false when it did.
bool PauseUnlessStopped(Milliseconds delay, const std::atomic<bool>* stop);

// A run of transient failures shared by the requests of one upload: it
// starts with the first failure after a success and ends with the next
// success of any of them. The tries of every request wait for the same next
// try, so parts in flight do not each spend their own; the budget is counted
// from the outage's first failure. Safe to use from several threads.
class Outage {
 public:
  using Clock = std::chrono::steady_clock;

  Outage();
  Outage(const Outage&) = delete;
  Outage& operator=(const Outage&) = delete;

  // A request succeeded: the outage, if any, is over.
  void ended();
  // A request failed for a passing reason at now: when to try again, or
  // nothing when the outage has lasted the budget. The first failure of an
  // outage tells policy.onOutage, with what.
  std::optional<Clock::time_point> failed(const RetryPolicy& policy, std::optional<Milliseconds> retryAfter,
                                          const std::string& what, Clock::time_point now = Clock::now());
  // How long the current outage has lasted at now; zero when there is none.
  Milliseconds lasted(Clock::time_point now = Clock::now()) const;

 private:
  Milliseconds jittered(Milliseconds nominal);

  mutable std::mutex mutex_;
  std::optional<Clock::time_point> since_;
  Clock::time_point resumeAt_{};
  Milliseconds delay_{0};
  std::minstd_rand random_;
};

// One try's outcome: no error when it succeeded; otherwise the error and
// whether another try may succeed.
struct Try {
  std::optional<base::Error> error;
  bool transient = false;
  // Tried again only policy.attempts times in all, even within an outage
  // budget: a failure that says nothing of the server being down (a body
  // damaged on its way), which a broken middle box may repeat forever.
  bool counted = false;
  std::optional<Milliseconds> retryAfter;  // the server's own wait
};

// The outcome of all tries: the last try's error (none on success), how
// many tries were made and, when an outage outlasted the budget, how long
// it had lasted.
struct Tried {
  std::optional<base::Error> error;
  int attempts = 0;
  Milliseconds outage{0};

  // Whether the error should say how it was tried (TriesText): after more
  // than one try, or after an outage that outlasted the budget, which a
  // request that started late in it may have met with its only try.
  bool tellsTries() const { return attempts > 1 || outage > Milliseconds{0}; }
};

// Calls once(attempt) with attempt 1, 2, ... until a try succeeds, fails on
// something that is not transient, or the policy allows no more tries,
// waiting as the policy says between them; a stop (may be null) ends the
// waiting and the tries. Within an outage budget the tries share outage
// (one of the calls' own when null); what names the request in the notice.
Tried TryWithRetries(const RetryPolicy& policy, const std::atomic<bool>* stop, const std::function<Try(int)>& once,
                     Outage* outage = nullptr, const std::string& what = "");

// "попыток: 5" or, after an outage that outlasted the budget, "попыток: 9,
// сервер недоступен 15 мин 2 с": for the error of a request tried more than
// once.
std::string TriesText(const Tried& tried);

}  // namespace transfer
