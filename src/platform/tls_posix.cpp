/*
 * Reads the trust locations from the environment at each call; an unset variable gives an empty
 * string, meaning none.
 */
#include "platform/tls.hpp"

#include <cstdlib>

namespace platform {

namespace {
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}
}  // namespace

TrustLocations extraTrustLocations() { return {environment("SSL_CERT_FILE"), environment("SSL_CERT_DIR")}; }

bool revocationBestEffort() { return false; }

}  // namespace platform
