#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/vault/client.hpp"

namespace {

TEST(VaultSecretPath, BuildsMountDataAndReplacesMarkersInTurn) {
  struct Case {
    std::string mount;
    std::string secret;
    std::vector<std::string> replacements;
    std::string want;
  };
  const Case cases[] = {
      {"secrets", "Clients/%1%/%2%", {"ABC", "SRV01"}, "secrets/data/Clients/ABC/SRV01"},
      // Without markers the template is taken literally; with no replacements too.
      {"secrets", "Internal/Services/Nextcloud", {}, "secrets/data/Internal/Services/Nextcloud"},
      {"secrets", "Clients/%1%", {}, "secrets/data/Clients/%1%"},
      // Only two replacements: %3% stays; every occurrence of a marker is replaced.
      {"kv", "%1%/%2%/%3%/%1%", {"A", "B"}, "kv/data/A/B/%3%/A"},
      // An empty engine name keeps the leading slash; nothing trimmed or added.
      {"", "x", {}, "/data/x"},
      {"kv/", "/x/", {}, "kv//data//x/"},
      // The server name goes in as given, not upper-cased; Cyrillic and blanks untouched.
      {"secrets", "Клиенты/%1%/%2%", {"abc", "srv 01"}, "secrets/data/Клиенты/abc/srv 01"},
      // Each step works on the result of the step before.
      {"m", "%1%", {"%2%", "B"}, "m/data/B"},
      {"m", "%2%", {"%1%", "B"}, "m/data/B"},
      // An empty replacement removes the marker; %10% is not %1% followed by 0%.
      {"m", "a%1%b", {""}, "m/data/ab"},
      {"m", "%1%%1%", {"x"}, "m/data/xx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vault::getSecretPath(c.mount, c.secret, c.replacements), c.want) << c.mount << " | " << c.secret;
  }
}

TEST(VaultSecretPath, EscapesOnlyWhatAUrlPathCannotCarry) {
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"secrets/data/Clients/ABC/SRV-01_a.b~c", "secrets/data/Clients/ABC/SRV-01_a.b~c"},
      {"a:b@c!$&'()*+,;=/d", "a:b@c!$&'()*+,;=/d"},
      {"srv 01", "srv%2001"},
      {"a%3%b", "a%253%25b"},
      {"a?b#c", "a%3Fb%23c"},
      {"Клиент", "%D0%9A%D0%BB%D0%B8%D0%B5%D0%BD%D1%82"},
      {"a\"<>\\^`{|}[]b", "a%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5Db"},
      {std::string("a\tb\x01", 4), "a%09b%01"},
      {"/data/x", "/data/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(vault::escapePath(c.path), c.want) << c.path;
}

}  // namespace
