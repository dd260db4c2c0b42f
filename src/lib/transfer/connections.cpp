/*
 * Keeps a libcurl share handle behind each Connections object.
 */
#include "lib/transfer/connections.hpp"

#include "lib/transfer/curl.hpp"

namespace transfer {

struct Connections::Shared {
  curl::Share share;
};

Connections::Connections() : shared_(std::make_unique<Shared>()) {}

// Defaulted here, where Shared is complete, as unique_ptr needs to delete it.
Connections::~Connections() = default;

namespace curl {

CURLSH* shareOf(const Connections& connections) {
  return connections.shared() == nullptr ? nullptr : connections.shared()->share.get();
}

}  // namespace curl

}  // namespace transfer
