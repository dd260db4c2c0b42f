#include "platform/eventLog.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace platform {

namespace {

// The socket syslog(3) writes to.
constexpr const char* kLogSocket = _PATH_LOG;

// Whether the system logger listens on its socket. syslog(3) tells nothing
// of a message it could not deliver, so the socket is tried first, the way
// syslog(3) reaches it: as a datagram socket, else as a stream.
base::Status loggerListens() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, kLogSocket, sizeof address.sun_path - 1);
  int reason = 0;
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    int probe = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (probe < 0) return base::fail("syslog: socket: %s", std::strerror(errno));
    bool connected = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    reason = errno;
    close(probe);
    if (connected) return {};
  }
  return base::fail("syslog %s: %s", kLogSocket, std::strerror(reason));
}

}  // namespace

base::Result<EventSource> lookUpEventSource() { return EventSource{}; }

base::Result<Registration> registerEventSource(const std::string&) { return Registration::Done; }

base::Status writeSystemEvent(const SystemEvent& event) {
  if (auto listens = loggerListens(); !listens) return listens;
  openlog("tavrel", LOG_PID, LOG_USER);
  syslog(event.kind == EventKind::Error ? LOG_ERR : LOG_INFO, "%s", event.text.c_str());
  closelog();
  return {};
}

std::string programPath() {
  char path[PATH_MAX] = {};
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace platform
