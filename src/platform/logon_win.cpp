/*
 * Carries out the steps that actingAsWith puts in order: LogonUserW yields a token, the thread
 * impersonates it and later reverts, and close releases it. A failed step returns the system's own
 * error text.
 */
#include "platform/logon.hpp"

#include <windows.h>

#include <system_error>

#include "platform/files.hpp"
#include "platform/text_win.hpp"

namespace platform::logon {

static_assert(kNetworkCleartextLogon == LOGON32_LOGON_NETWORK_CLEARTEXT);
static_assert(kDefaultProvider == LOGON32_PROVIDER_DEFAULT);

namespace {

base::Error systemError(DWORD code) {
  return base::Error(errorText(std::error_code(static_cast<int>(code), std::system_category())));
}

}  // namespace

base::Result<Token> SystemLogon::logOn(const LogonArguments& arguments) {
  std::wstring password = toWide(arguments.password);
  HANDLE token = nullptr;
  BOOL done = LogonUserW(toWide(arguments.name).c_str(), toWide(arguments.domain).c_str(), password.c_str(),
                         arguments.type, arguments.provider, &token);
  // Saved before the wipe below, as later calls may replace the thread's last error.
  DWORD error = GetLastError();
  // Overwrites the wide copy before its memory is freed; a plain memset here could be optimized
  // away.
  SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
  if (!done) return base::fail(systemError(error));
  return token;
}

base::Status SystemLogon::impersonate(Token token) {
  if (!ImpersonateLoggedOnUser(token)) return base::fail(systemError(GetLastError()));
  return {};
}

base::Status SystemLogon::revert() {
  if (!RevertToSelf()) return base::fail(systemError(GetLastError()));
  return {};
}

void SystemLogon::close(Token token) {
  if (token != nullptr && token != INVALID_HANDLE_VALUE) CloseHandle(token);
}

}  // namespace platform::logon
