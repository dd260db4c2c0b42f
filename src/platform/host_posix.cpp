#include "platform/host.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace platform {

base::Result<std::string> hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte is held back and stays zero, so the name is terminated even if the call fills
  // the rest.
  if (gethostname(name, sizeof name - 1) != 0) return base::fail("gethostname: %s", std::strerror(errno));
  return std::string(name);
}

bool CheckRoot() { return false; }

std::string GetTempDir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') return "/tmp";
  return dir;
}

}  // namespace platform
