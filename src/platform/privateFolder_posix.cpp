#include "platform/privateFolder.hpp"

#include <sys/stat.h>

#include "platform/files.hpp"

namespace platform {

base::Status makePrivateFolder(const std::string& path) {
  // mkdir never takes over an existing name (EEXIST), a symbolic link
  // included.
  if (::mkdir(path.c_str(), 0700) != 0) return base::fail("mkdir %s: %s", path, lastErrorText());
  return {};
}

}  // namespace platform
