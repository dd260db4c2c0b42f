/*
 * Builds an account's display name and the arguments of its logon, without calling the system
 * itself.
 */
#include "platform/logon.hpp"

namespace platform::logon {

std::string accountName(const Account& account) { return account.domain + "\\" + account.name; }

LogonArguments logonArguments(const Account& account) {
  return LogonArguments{account.name, account.domain, account.password, kNetworkCleartextLogon, kDefaultProvider};
}

}  // namespace platform::logon
