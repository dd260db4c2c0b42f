#pragma once
// Trying a request again after a failure that passes: a dropped or refused
// connection, a server restarting, an overloaded one. Shared by the S3
// client's requests and the chunks of a Nextcloud upload.

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

#include "base/error.hpp"

namespace transfer {

// How often a request is tried, and how long to wait before the next try
// (the wait doubles each time): five tries ride out about 7.5 s of outage,
// such as a service restarting.
struct RetryPolicy {
  int attempts = 5;
  std::chrono::milliseconds firstDelay{500};
};

// libcurl failures worth another try: no connection, a broken transfer, a
// time-out, a failed handshake.
bool IsTransientTransport(CURLcode code);

// Answers worth another try: the server's own failures (5xx), a request
// time-out (408) and too many requests (429).
bool IsTransientStatus(long status);

// Sleeps for delay, waking early when *stop turns true (stop may be null);
// false when it did.
bool PauseUnlessStopped(std::chrono::milliseconds delay, const std::atomic<bool>* stop);

// One try's outcome: no error when it succeeded; otherwise the error and
// whether another try may succeed.
struct Try {
  std::optional<base::Error> error;
  bool transient = false;
};

// The outcome of all tries: the last try's error (none on success) and how
// many tries were made.
struct Tried {
  std::optional<base::Error> error;
  int attempts = 0;
};

// Calls once(attempt) with attempt 1, 2, ... until a try succeeds, fails on
// something that is not transient, or policy.attempts tries are made,
// waiting as the policy says between them; a stop (may be null) ends the
// waiting and the tries.
Tried TryWithRetries(const RetryPolicy& policy, const std::atomic<bool>* stop, const std::function<Try(int)>& once);

}  // namespace transfer
