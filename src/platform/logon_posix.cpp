/*
 * Stands in for the Windows logon calls on other systems: logOn fails with a fixed message, so
 * actingAsWith returns before it runs the work.
 */
#include "platform/logon.hpp"

namespace platform::logon {

namespace {
constexpr const char* kWindowsOnly = "вход под учётной записью Windows возможен только в Windows";
}

base::Result<Token> SystemLogon::logOn(const LogonArguments&) { return base::fail(base::Error(kWindowsOnly)); }

base::Status SystemLogon::impersonate(Token) { return base::fail(base::Error(kWindowsOnly)); }

base::Status SystemLogon::revert() { return {}; }

void SystemLogon::close(Token) {}

}  // namespace platform::logon
