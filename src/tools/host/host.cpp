/*
 * Passes each question to the platform layer; only a failed host name lookup is handled here,
 * printed directly on standard output without a log file entry.
 */
#include "tools/host/host.hpp"

#include <cstdio>

#include "platform/console.hpp"
#include "platform/host.hpp"
#include "platform/text.hpp"
#include "tools/logger/logger.hpp"

namespace host {

std::string GetHostname() {
  auto name = platform::hostName();
  if (!name) {
    platform::writeText(stdout, name.error().text() + "\n");
    logger::exitProcess(1);
  }
  return platform::upperCase(*name);
}

bool СheckRoot() { return platform::isAdministrator(); }

std::string GetTempDir() { return platform::tempDir(); }

}  // namespace host
