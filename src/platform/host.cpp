#include "platform/host.hpp"

#include "platform/text.hpp"

namespace platform {

base::Result<std::string> GetHostname() {
  auto name = hostName();
  if (!name) return base::fail(name.error().reportedAs(base::Report::StandardOutput));
  return upperCase(*name);
}

}  // namespace platform
