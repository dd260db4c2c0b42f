/*
 * Defines the registry path that looking up and registering the source share.
 */
#include "platform/eventLog.hpp"

namespace platform {

const std::string kEventSourceKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\tavrel";

}  // namespace platform
