/*
 * Computes digests and random bytes through OpenSSL, turning each failed call into an error with
 * the library's reason. SHA-256 and HMAC are single calls over complete data, whereas MD5 keeps a
 * context between calls. That context lives in the Md5 object's state and is freed with it, also
 * when a step fails.
 */
#include "platform/crypto.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>

namespace platform {

namespace {

// Takes the oldest entry off the thread's OpenSSL error queue, so a second call for the same
// failure may give another text.
std::string opensslReason() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "unknown error";
  char text[256] = {};
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

base::Result<std::string> sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return base::fail("SHA-256: %s", opensslReason());
  }
  // The explicit length matters: a digest may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(digest), length);
}

base::Result<std::string> randomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    return base::fail("RAND_bytes: %s", opensslReason());
  }
  return bytes;
}

base::Result<std::string> hmacSha256(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // HMAC reports failure by a null pointer, not by a value other than 1 as the neighbouring calls
  // do.
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes, data.size(), digest, &length) == nullptr) {
    return base::fail("HMAC-SHA-256: %s", opensslReason());
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// ---- MD5 ------------------------------------------------------------------------

struct Md5::State {
  EVP_MD_CTX* context = nullptr;
  // Freeing a null context does nothing, so this also holds when its creation failed.
  ~State() { EVP_MD_CTX_free(context); }
};

// These are defined here, after State, because unique_ptr needs the complete type to delete it.
Md5::Md5() = default;
Md5::Md5(Md5&& other) noexcept = default;
Md5& Md5::operator=(Md5&& other) noexcept = default;
Md5::~Md5() = default;

base::Result<Md5> md5Begin() {
  Md5 md5;
  md5.state = std::make_unique<Md5::State>();
  md5.state->context = EVP_MD_CTX_new();
  if (md5.state->context == nullptr || EVP_DigestInit_ex(md5.state->context, EVP_md5(), nullptr) != 1) {
    return base::fail("MD5: %s", opensslReason());
  }
  return md5;
}

// The object must come from md5Begin and not have been moved from, since its state is dereferenced
// unchecked.
base::Status md5Add(Md5& md5, std::string_view data) {
  if (EVP_DigestUpdate(md5.state->context, data.data(), data.size()) != 1) {
    return base::fail("MD5: %s", opensslReason());
  }
  return {};
}

base::Result<std::string> md5End(Md5& md5) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Finalizing ends the context's use for adding data; its memory stays until the Md5 object is
  // destroyed.
  if (EVP_DigestFinal_ex(md5.state->context, digest, &length) != 1) return base::fail("MD5: %s", opensslReason());
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace platform
