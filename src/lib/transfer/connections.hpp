#pragma once
// Connections, TLS sessions and name look-ups that consecutive requests of
// one thread share, so that a run of requests to one server does not open a
// connection and shake hands for each of them. libcurl's share handle lives
// behind it, out of sight of the callers.

#include <memory>

namespace transfer {

class Connections {
 public:
  Connections();
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;
  ~Connections();

  // The libcurl state behind the connections, known inside lib/transfer
  // only (curl::shareOf).
  struct Shared;
  Shared* shared() const { return shared_.get(); }

 private:
  std::unique_ptr<Shared> shared_;
};

}  // namespace transfer
