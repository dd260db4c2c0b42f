#pragma once
// Acting as another Windows account for a moment. SQL Server's Windows
// authentication takes the identity of the connecting thread, and
// Microsoft's ODBC drivers take no account and password for it; a login
// given as DOMAIN\name with its password is made by logging that account on
// and connecting while the thread impersonates it.

#include <string>
#include <utility>

#include "base/error.hpp"

namespace platform::logon {

// A Windows account (DOMAIN\name) and its password.
struct Account {
  std::string domain;
  std::string name;
  std::string password;
};

// "DOMAIN\name", as messages name the account; never the password.
std::string accountName(const Account& account);

// LogonUserW's logon type and provider used here, spelled out so that they
// can be checked on every system.
//
// Network logon with clear-text credentials: the token is the account's own,
// so SQL Server, which on a local shared-memory connection takes the
// identity of the connecting thread, sees the account (a "new credentials"
// logon, as runas /netonly makes, would keep the caller's local identity:
// SYSTEM); the logon session keeps the credentials, so the driver's own
// Windows authentication (NTLM or Kerberos) can answer for the account,
// which a plain network logon cannot; and it needs only the right to access
// this computer from the network, which every account has by default,
// where an interactive or batch logon needs rights that servers restrict.
inline constexpr unsigned long kNetworkCleartextLogon = 8;  // LOGON32_LOGON_NETWORK_CLEARTEXT
inline constexpr unsigned long kDefaultProvider = 0;        // LOGON32_PROVIDER_DEFAULT

// The arguments of the system's logon call.
struct LogonArguments {
  std::string name;
  std::string domain;
  std::string password;
  unsigned long type = kNetworkCleartextLogon;
  unsigned long provider = kDefaultProvider;
};

LogonArguments logonArguments(const Account& account);

// The system's token of a logged-on account (a Windows handle).
using Token = void*;

// The system's side: LogonUserW, ImpersonateLoggedOnUser, RevertToSelf and
// CloseHandle on Windows; failures elsewhere, where nothing logs on.
struct SystemLogon {
  static base::Result<Token> logOn(const LogonArguments& arguments);
  static base::Status impersonate(Token token);
  static base::Status revert();
  static void close(Token token);
};

// Closes the token when it goes, and goes back to the thread's own identity
// first if it still acts as the account.
template <class System>
struct TokenScope {
  Token token;
  bool acting = false;

  explicit TokenScope(Token t) : token(t) {}
  TokenScope(const TokenScope&) = delete;
  TokenScope& operator=(const TokenScope&) = delete;
  ~TokenScope() {
    if (acting) (void)System::revert();
    System::close(token);
  }
  base::Status revert() {
    acting = false;
    return System::revert();
  }
};

// Runs work (returning a base::Result) while the calling thread acts as
// the account, through System (SystemLogon, or a stand-in in tests): logs the
// account on, impersonates it, runs work, goes back to its own identity;
// the token is closed whatever happens. work's own error comes back
// unchanged; the errors of the steps name the account, never the password.
template <class System, class Work>
auto actingAsWith(const Account& account, Work&& work) -> decltype(work()) {
  const std::string who = accountName(account);
  auto token = System::logOn(logonArguments(account));
  if (!token) {
    return std::unexpected(
        base::Error::wrap(token.error(), "Не удалось войти в Windows под учётной записью %s: %w", who));
  }
  TokenScope<System> scope(*token);
  if (auto acting = System::impersonate(*token); !acting) {
    return std::unexpected(
        base::Error::wrap(acting.error(), "Не удалось действовать от имени учётной записи %s: %w", who));
  }
  scope.acting = true;
  auto result = std::forward<Work>(work)();
  if (auto reverted = scope.revert(); !reverted) {
    return std::unexpected(
        base::Error::wrap(reverted.error(), "Не удалось вернуться от учётной записи %s к своей: %w", who));
  }
  return result;
}

template <class Work>
auto actingAs(const Account& account, Work&& work) -> decltype(work()) {
  return actingAsWith<SystemLogon>(account, std::forward<Work>(work));
}

}  // namespace platform::logon
