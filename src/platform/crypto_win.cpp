/*
 * Computes digests and random bytes through CNG. The one-shot digests, keyed or not, share one
 * routine that opens a provider, creates a hash, feeds it and finishes it. MD5 spreads the same
 * steps over md5Begin, md5Add and md5End, with both handles kept in Md5::State between the calls.
 * Handles belong to unique_ptrs, so an early return on failure releases whatever was already
 * opened, and each failure carries the name of the CNG call and its status.
 */
#include "platform/crypto.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <memory>

namespace platform {

namespace {

// Keys and data handed to SHA-256 here are small (signing keys, strings to
// sign, request bodies of a few kilobytes); CNG takes lengths as ULONG.
ULONG ulongSize(std::size_t size) { return static_cast<ULONG>(size); }

// CNG declares its input buffers non-const too, hence the const_cast. The same helper passes the
// output strings, which are non-const objects, so CNG may write into them.
PUCHAR bytes(std::string_view text) { return reinterpret_cast<PUCHAR>(const_cast<char*>(text.data())); }

struct AlgorithmCloser {
  void operator()(void* handle) const { BCryptCloseAlgorithmProvider(handle, 0); }
};
struct HashDestroyer {
  void operator()(void* handle) const { BCryptDestroyHash(handle); }
};

// NTSTATUS failures are negative numbers; the unsigned cast prints them in their usual form, such
// as 0xC000000D.
std::unexpected<base::Error> cngFailure(const char* call, NTSTATUS status) {
  char code[16] = {};
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  return base::fail("CNG %s: %s", call, code);
}

// One SHA-256 computation, keyed (HMAC) when hmacKey is given.
base::Result<std::string> digest(const std::string_view* hmacKey, std::string_view data) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  // The provider must be opened with the HMAC flag for BCryptCreateHash to accept a key.
  ULONG flags = hmacKey != nullptr ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, flags);
  if (!BCRYPT_SUCCESS(status)) return cngFailure("BCryptOpenAlgorithmProvider", status);
  std::unique_ptr<void, AlgorithmCloser> algorithmOwner(algorithm);

  BCRYPT_HASH_HANDLE hash = nullptr;
  PUCHAR key = hmacKey != nullptr ? bytes(*hmacKey) : nullptr;
  ULONG keyLength = hmacKey != nullptr ? ulongSize(hmacKey->size()) : 0;
  status = BCryptCreateHash(algorithm, &hash, nullptr, 0, key, keyLength, 0);
  if (!BCRYPT_SUCCESS(status)) return cngFailure("BCryptCreateHash", status);
  // Declared after algorithmOwner, so it is destroyed first: the hash goes before the provider it
  // came from.
  std::unique_ptr<void, HashDestroyer> hashOwner(hash);

  status = BCryptHashData(hash, bytes(data), ulongSize(data.size()), 0);
  if (!BCRYPT_SUCCESS(status)) return cngFailure("BCryptHashData", status);
  std::string result(32, '\0');
  status = BCryptFinishHash(hash, bytes(result), ulongSize(result.size()), 0);
  if (!BCRYPT_SUCCESS(status)) return cngFailure("BCryptFinishHash", status);
  return result;
}

}  // namespace

base::Result<std::string> randomBytes(std::size_t count) {
  std::string result(count, '\0');
  // The null provider handle is valid only together with the system-preferred flag.
  NTSTATUS status = BCryptGenRandom(nullptr, bytes(result), ulongSize(result.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) return cngFailure("BCryptGenRandom", status);
  return result;
}

base::Result<std::string> sha256(std::string_view data) { return digest(nullptr, data); }

// The address of key is never null, so an empty key still gives an HMAC and not a plain SHA-256.
base::Result<std::string> hmacSha256(std::string_view key, std::string_view data) { return digest(&key, data); }

// ---- MD5 ------------------------------------------------------------------------

struct Md5::State {
  // Members are destroyed in reverse order, so algorithm stays above hash to outlive it.
  std::unique_ptr<void, AlgorithmCloser> algorithm;
  std::unique_ptr<void, HashDestroyer> hash;
};

// These are defaulted here and not in the header because unique_ptr needs the complete State to
// delete it.
Md5::Md5() = default;
Md5::Md5(Md5&& other) noexcept = default;
Md5& Md5::operator=(Md5&& other) noexcept = default;
Md5::~Md5() = default;

base::Result<Md5> md5Begin() {
  Md5 md5;
  md5.state = std::make_unique<Md5::State>();
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) return cngFailure("BCryptOpenAlgorithmProvider", status);
  md5.state->algorithm.reset(algorithm);
  BCRYPT_HASH_HANDLE hash = nullptr;
  status = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) return cngFailure("BCryptCreateHash", status);
  md5.state->hash.reset(hash);
  return md5;
}

// The md5 must come from a successful md5Begin and not have been moved from, since state is used
// unchecked. Empty data succeeds without a CNG call.
base::Status md5Add(Md5& md5, std::string_view data) {
  // File data comes in pieces of any size; CNG takes at most a ULONG at once.
  constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;
  // With 2.5 GiB of data the loop hashes pieces of 1 GiB, 1 GiB and 0.5 GiB.
  while (!data.empty()) {
    std::string_view piece = data.substr(0, kMostAtOnce);
    NTSTATUS status = BCryptHashData(md5.state->hash.get(), bytes(piece), ulongSize(piece.size()), 0);
    if (!BCRYPT_SUCCESS(status)) return cngFailure("BCryptHashData", status);
    data.remove_prefix(piece.size());
  }
  return {};
}

// The hash was not created as reusable, so after finishing it takes no more data; another digest
// needs a new md5Begin.
base::Result<std::string> md5End(Md5& md5) {
  std::string result(16, '\0');
  NTSTATUS status = BCryptFinishHash(md5.state->hash.get(), bytes(result), ulongSize(result.size()), 0);
  if (!BCRYPT_SUCCESS(status)) return cngFailure("BCryptFinishHash", status);
  return result;
}

}  // namespace platform
