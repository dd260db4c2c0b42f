#pragma once
// SHA-256, HMAC-SHA-256, MD5 and random bytes from the system's cryptography: OpenSSL's
// libcrypto on Linux, CNG (bcrypt) on Windows. Digests come back as raw bytes.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace platform {

// The SHA-256 digest of data: 32 raw bytes.
base::Result<std::string> sha256(std::string_view data);

// HMAC-SHA-256 of data under key: 32 raw bytes.
base::Result<std::string> hmacSha256(std::string_view key, std::string_view data);

// count bytes from the system's cryptographic random number generator, for
// names that must not repeat across runs and machines.
base::Result<std::string> randomBytes(std::size_t count);

// An MD5 digest over data given in pieces, for the digests S3 checks
// (Content-MD5) and answers with (ETag): md5Begin, md5Add for each piece,
// md5End once.
struct Md5 {
  struct State;  // the system's hashing state

  Md5();
  Md5(Md5&& other) noexcept;
  Md5& operator=(Md5&& other) noexcept;
  ~Md5();

  std::unique_ptr<State> state;
};

base::Result<Md5> md5Begin();
base::Status md5Add(Md5& md5, std::string_view data);
// The digest of everything added: 16 raw bytes. The computation is over.
base::Result<std::string> md5End(Md5& md5);

}  // namespace platform
