/*
 * Feeds a RangeBody to libcurl as an upload of declared length. sendRangeBody installs two
 * callbacks that work on the same RangeBody: readRange hands out the bytes at position and moves
 * it on, and seekRange sets it back when libcurl sends the body again. A stopped body aborts the
 * transfer, with the reason left in error unless it was cancelled.
 */
#include "lib/transfer/rangeBody.hpp"

#include <algorithm>
#include <cstdio>

#include "lib/transfer/curl.hpp"
#include "lib/transfer/rateLimit.hpp"

namespace transfer {

namespace {

bool isCancelled(const RangeBody& body) {
  return body.cancelled != nullptr && body.cancelled->load(std::memory_order_relaxed);
}

std::size_t readRange(char* buffer, std::size_t size, std::size_t count, void* data) {
  auto* body = static_cast<RangeBody*>(data);
  if (isCancelled(*body)) return CURL_READFUNC_ABORT;
  std::int64_t left = body->length - body->position;
  if (left <= 0 || body->file == nullptr) return 0;
  std::size_t wanted = std::min(size * count, static_cast<std::size_t>(left));
  if (body->rateLimit != nullptr) wanted = std::min(wanted, body->rateLimit->quantum());
  auto got = platform::readAt(*body->file, body->offset + body->position, buffer, wanted);
  if (!got) {
    body->error = got.error().text();
    return CURL_READFUNC_ABORT;
  }
  if (*got == 0) {
    body->error = "файл стал короче во время загрузки";
    return CURL_READFUNC_ABORT;
  }
  // Paid for before the file is looked at for the last time, so that the
  // look comes just before the last bytes go out, however long they waited.
  if (body->rateLimit != nullptr && !body->rateLimit->pay(static_cast<std::int64_t>(*got), body->cancelled)) {
    return CURL_READFUNC_ABORT;
  }
  // True only for the read that completes the range; an error here aborts with those bytes still
  // unsent, so the declared length is never reached.
  if (body->position + static_cast<std::int64_t>(*got) == body->length && body->beforeLastByte != nullptr &&
      *body->beforeLastByte) {
    if (auto allowed = (*body->beforeLastByte)(); !allowed) {
      body->error = allowed.error().text();
      return CURL_READFUNC_ABORT;
    }
  }
  body->position += static_cast<std::int64_t>(*got);
  // With 300 bytes reported by an earlier try, a rewound body at position 200 tells nothing and at
  // 400 tells 100, so no byte is counted twice.
  if (body->position > *body->reported) {
    if (body->onBytesSent != nullptr && *body->onBytesSent) (*body->onBytesSent)(body->position - *body->reported);
    *body->reported = body->position;
  }
  return *got;
}

int seekRange(void* data, curl_off_t offset, int origin) {
  auto* body = static_cast<RangeBody*>(data);
  // An offset equal to length is accepted: the next read finds nothing left and returns 0.
  if (origin != SEEK_SET || offset < 0 || offset > body->length) return CURL_SEEKFUNC_FAIL;
  body->position = static_cast<std::int64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

}  // namespace

void curl::sendRangeBody(CURL* handle, RangeBody& body) {
  curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.length));
  curl_easy_setopt(handle, CURLOPT_READFUNCTION, readRange);
  // libcurl keeps this pointer, so body must stay alive and in place until the transfer ends.
  curl_easy_setopt(handle, CURLOPT_READDATA, &body);
  curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, seekRange);
  curl_easy_setopt(handle, CURLOPT_SEEKDATA, &body);
}

}  // namespace transfer
