#include "platform/crypto.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace platform {

namespace {

std::string opensslReason() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "unknown error";
  char text[256] = {};
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

common::Result<std::string> sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return common::fail("SHA-256: %s", opensslReason());
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

common::Result<std::string> hmacSha256(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes, data.size(), digest, &length) == nullptr) {
    return common::fail("HMAC-SHA-256: %s", opensslReason());
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace platform
