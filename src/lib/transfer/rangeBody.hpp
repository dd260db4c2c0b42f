#pragma once
// A request body read from a range of an open file at its own offsets, so
// that several requests may send parts of one file at once: the body of a
// transfer::http::Request or of an S3 request. Its length is declared;
// libcurl may rewind it to send it again on the same try.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "base/error.hpp"
#include "platform/inputFile.hpp"

namespace transfer {

class RateLimit;

struct RangeBody {
  const platform::InputFile* file = nullptr;
  std::int64_t offset = 0;
  std::int64_t length = 0;
  // Called each time the range's last byte is about to go out; an error
  // stops the body short, so the server keeps nothing of it. May be null.
  const std::function<base::Status()>* beforeLastByte = nullptr;
  // Told of bytes newly sent; may be null.
  const std::function<void(std::int64_t)>* onBytesSent = nullptr;
  // Set by another thread to stop the body at its next read; may be null.
  const std::atomic<bool>* cancelled = nullptr;
  // The count already told to onBytesSent over every try of the request: a
  // try sent again tells only what goes beyond it. Must be set.
  std::int64_t* reported = nullptr;
  // Shared with the other requests of the file: each read is paid for
  // before it goes out. May be null: no limit.
  RateLimit* rateLimit = nullptr;

  std::int64_t position = 0;  // within the range
  std::string error;          // why the body was stopped, empty when cancelled
};

}  // namespace transfer
