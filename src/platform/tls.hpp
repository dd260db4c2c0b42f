#pragma once
// Where the system's TLS library looks for trusted roots beyond its defaults.

#include <string>

namespace platform {

struct TrustLocations {
  std::string caFile;  // empty: none
  std::string caDir;   // empty: none
};

// On POSIX systems the OpenSSL convention SSL_CERT_FILE / SSL_CERT_DIR; on
// Windows nothing, because Schannel verifies against the system store.
TrustLocations extraTrustLocations();

}  // namespace platform
