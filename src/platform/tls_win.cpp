/*
 * Gives fixed answers for Windows: empty trust locations and best-effort revocation.
 */
#include "platform/tls.hpp"

namespace platform {

TrustLocations extraTrustLocations() { return {}; }

bool revocationBestEffort() { return true; }

}  // namespace platform
