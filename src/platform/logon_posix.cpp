#include "platform/logon.hpp"

namespace platform::logon {

namespace {
constexpr const char* kWindowsOnly = "вход под учётной записью Windows возможен только в Windows";
}

common::Result<Token> SystemLogon::logOn(const LogonArguments&) { return common::fail(common::Error(kWindowsOnly)); }

common::Status SystemLogon::impersonate(Token) { return common::fail(common::Error(kWindowsOnly)); }

common::Status SystemLogon::revert() { return {}; }

void SystemLogon::close(Token) {}

}  // namespace platform::logon
