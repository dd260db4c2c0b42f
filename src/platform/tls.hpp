#pragma once
// Where the system's TLS library looks for trusted roots beyond its defaults,
// and how strictly it treats certificate revocation.

#include <string>

namespace platform {

struct TrustLocations {
  std::string caFile;  // empty: none
  std::string caDir;   // empty: none
};

// On POSIX systems the OpenSSL convention SSL_CERT_FILE / SSL_CERT_DIR; on
// Windows nothing, because Schannel verifies against the system store.
TrustLocations extraTrustLocations();

// Whether a certificate whose revocation list or responder cannot be reached
// is accepted. The chain and the host name are verified all the same, and a
// certificate known to be revoked still fails. Windows: yes. Schannel checks
// revocation strictly by default, so on an isolated server, or with the
// internal authority that signs the Vault and Nextcloud certificates and
// publishes no list, every handshake would fail. POSIX: no; OpenSSL checks
// no revocation unless asked, so there is nothing to relax.
bool revocationBestEffort();

}  // namespace platform
