#pragma once
// SHA-256 and HMAC-SHA-256 from the system's cryptography: OpenSSL's
// libcrypto on Linux, CNG (bcrypt) on Windows. Digests come back as raw bytes.

#include <string>
#include <string_view>

#include "tools/common/error.hpp"

namespace platform {

// The SHA-256 digest of data: 32 raw bytes.
common::Result<std::string> sha256(std::string_view data);

// HMAC-SHA-256 of data under key: 32 raw bytes.
common::Result<std::string> hmacSha256(std::string_view key, std::string_view data);

}  // namespace platform
