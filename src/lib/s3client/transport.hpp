#pragma once
// Signed S3 requests over libcurl: one request, its retries on transient
// failures, and the body read from a file range or from memory.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "lib/s3client/endpoint.hpp"
#include "lib/s3client/sigv4.hpp"
#include "lib/s3client/uri.hpp"
#include "lib/transfer/connections.hpp"
#include "lib/transfer/rateLimit.hpp"
#include "lib/transfer/retry.hpp"
#include "platform/inputFile.hpp"

namespace s3client {

// Where requests go and who signs them.
struct Connection {
  Endpoint endpoint;
  Credentials credentials;
};

// How often a request is tried and how long to wait between tries.
using RetryPolicy = transfer::RetryPolicy;

// A range of an open file sent as the request body.
struct FileRange {
  const platform::InputFile* file = nullptr;
  std::int64_t offset = 0;
  std::int64_t length = 0;
};

struct Request {
  std::string method;  // GET, HEAD, PUT, POST, DELETE
  std::string bucket;
  std::string key;  // empty for a request on the bucket
  std::vector<QueryParam> query;
  std::vector<Header> headers;  // signed; Host, x-amz-date and x-amz-content-sha256 are added
  FileRange fileBody;           // sent when fileBody.file is set, with its Content-MD5
  std::string textBody;         // sent (hashed) otherwise, for POST
  // When set, a final answer that is not a success comes back as the
  // response instead of as an error; only a failed transport is an error.
  bool answerIsResult = false;
  // When set, called each time the body's last byte is about to go out; an
  // error stops the body short, so the service stores nothing of it.
  std::function<base::Status()> beforeLastByte = nullptr;
};

struct Response {
  long status = 0;
  std::string body;                  // the answer's body, at most 1 MiB (a longer one ends the request as an error)
  std::string etag;                  // the ETag header, quotes kept
  std::string serverSideEncryption;  // x-amz-server-side-encryption
  bool customerKey = false;          // x-amz-server-side-encryption-customer-algorithm was answered
  std::int64_t contentLength = -1;   // the Content-Length header; -1 when none was answered
  std::string bodyMd5;               // the MD5 (raw bytes) of the file body this answer is to
  int attempts = 0;                  // tries made, this answer's included
};

// Things a transfer reports to and is told by; all may be left empty.
struct TransferHooks {
  // Bytes of the body newly sent; a retried request does not count again
  // what an earlier try already counted. Called on the sending thread.
  std::function<void(std::int64_t)> onBytesSent;
  // Set by another thread to stop this request and its retries early.
  const std::atomic<bool>* cancelled = nullptr;
  // The outage shared by the requests of one upload, for a policy with an
  // outage budget; what the outage notice calls this request ("отправку
  // части 3"; empty: "запрос <METHOD>").
  transfer::Outage* outage = nullptr;
  std::string what;
  // Shared by the requests that carry the file's bytes at once: the body is
  // held to it (transfer::RateLimit). Null: no limit.
  transfer::RateLimit* rateLimit = nullptr;
};

// libcurl state that consecutive requests of one thread share, so they reuse
// connections and TLS sessions. Not for use by two threads at once.
using Session = transfer::Connections;

// Sends a request signed for region, retrying transient failures (no
// connection, a broken transfer, 5xx, S3's RequestTimeout, SlowDown and
// InternalError, and BadDigest: the service received other bytes than
// were sent). A file body carries its Content-MD5, computed anew for each
// try from the bytes that go out; an answered ETag that is a plain MD5 must
// match it. A final answer other than 2xx, or a 2xx answer whose body is an
// error document, is an error with the service's code and message. An
// answer whose body goes on beyond 1 MiB is read no further: the request
// ends with an error naming the status, and is not tried again.
base::Result<Response> send(const Connection& connection, Session& session, const Request& request,
                            const std::string& region, const RetryPolicy& policy, const TransferHooks& hooks = {});

// True for an answer that is a success: 2xx with no error document.
bool succeeded(const Response& answer);

// The error an answer that is no success stands for, as send gives it for a
// request that does not take answers as results.
base::Error answerFailure(const Response& answer);

}  // namespace s3client
