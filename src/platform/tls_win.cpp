#include "platform/tls.hpp"

namespace platform {

TrustLocations extraTrustLocations() { return {}; }

}  // namespace platform
