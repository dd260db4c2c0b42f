#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "base/text.hpp"

namespace {

constexpr bool kWindows = std::filesystem::path::preferred_separator == '\\';

TEST(JoinPath, RootsStayRoots) {
  // A root joined with a name must not become a network path (\\name) or
  // gain a doubled separator.
  const std::pair<const char*, const char*> windows[] = {
      {"\\", "\\name"},
      {"/", "/name"},
      {"E:\\", "E:\\name"},
      {"E:/", "E:/name"},
      {"E:", "E:name"},
      {"D:\\Backup", "D:\\Backup\\name"},
      {"D:\\Backup\\", "D:\\Backup\\name"},
      {"", "\\name"},
      {"rel", "rel\\name"},
  };
  const std::pair<const char*, const char*> posix[] = {
      {"/", "/name"},
      {"/srv/backup", "/srv/backup/name"},
      {"/srv/backup/", "/srv/backup/name"},
      {"", "/name"},
      {"rel", "rel/name"},
      {"E:", "E:/name"},
  };
  if (kWindows) {
    for (auto [folder, joined] : windows) EXPECT_EQ(base::JoinPath(folder, "name"), joined) << folder;
  } else {
    for (auto [folder, joined] : posix) EXPECT_EQ(base::JoinPath(folder, "name"), joined) << folder;
  }
}

TEST(TrimSpace, AsciiAndUnicodeSpaces) {
  EXPECT_EQ(base::TrimSpace(" \t\r\n a b \n"), "a b");
  EXPECT_EQ(base::TrimSpace("\u00A0\u3000текст\u2028"), "текст");
  EXPECT_EQ(base::TrimSpace("\xEF\xBB\xBF"
                            "bom "),
            "\xEF\xBB\xBF"
            "bom");
  EXPECT_EQ(base::TrimSpace("   "), "");
}

TEST(ReplaceAll, Table) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* want;
  };
  const Case cases[] = {
      {"%SystemDrive%\\inetpub", "%SystemDrive%", "C:", "C:\\inetpub"},
      {"a/b/c", "/", "\\", "a\\b\\c"},
      {"\"C:/www\"", "\"", "", "C:/www"},
      {"aaa", "a", "aa", "aaaaaa"},  // the replacement is not searched again
      {"abc", "", "x", "abc"},       // an empty pattern changes nothing
      {"", "a", "b", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(base::ReplaceAll(c.text, c.from, c.to), c.want) << c.text;
}

TEST(IsBlank, WhiteSpaceOfAnyKindIsBlank) {
  EXPECT_TRUE(base::IsBlank(""));
  EXPECT_TRUE(base::IsBlank(" \t\r\n"));
  EXPECT_TRUE(base::IsBlank("\u00A0\u3000"));
  EXPECT_FALSE(base::IsBlank(" x "));
  EXPECT_FALSE(base::IsBlank("{}"));
}

// The password of every address in a text hidden, everything else byte for
// byte as it was.
TEST(HideURLPasswords, Table) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"https://host/path", "https://host/path"},
      {"https://user@host/path", "https://user@host/path"},
      {"https://user:secret@host/path", "https://user:********@host/path"},
      {"https://user:secret@host", "https://user:********@host"},
      {"https://user:secret@host:8443?x=1", "https://user:********@host:8443?x=1"},
      {"https://user:secret@host#top", "https://user:********@host#top"},
      {"https://host:8443/p", "https://host:8443/p"},
      {"https://user:@host/p", "https://user:@host/p"},  // an empty password is no secret
      {"https://:secret@host/p", "https://:********@host/p"},
      // A password holding ":" and "@": the user part ends at the last "@".
      {"https://user:se:cr@et@host/p", "https://user:********@host/p"},
      {"http://user:pass@127.0.0.1:9@127.0.0.1:9/x.bak", "http://user:********@127.0.0.1:9/x.bak"},
      {"https://us%40er:p%40ss%3Aw%2Fd@host/p", "https://us%40er:********@host/p"},
      {"https://user:secret@[::1]:8443/p", "https://user:********@[::1]:8443/p"},
      {"https://[::1]:8443/p", "https://[::1]:8443/p"},
      {"https://user:secret@[fe80::1%25eth0]/p", "https://user:********@[fe80::1%25eth0]/p"},
      {"ftp://u:secret@h/f s3://k:secret@b smb://d:secret@s/share",
       "ftp://u:********@h/f s3://k:********@b smb://d:********@s/share"},
      // Several addresses in one message, quoted or not.
      {"Get \"https://a:one@h1/x\": redirected to https://b:two@h2/y",
       "Get \"https://a:********@h1/x\": redirected to https://b:********@h2/y"},
      {"Put \"https://a:one@h1\": сервер ответил кодом 401, ответ: mail a:b@c.d",
       "Put \"https://a:********@h1\": сервер ответил кодом 401, ответ: mail a:b@c.d"},
      {"<https://a:one@h1>", "<https://a:********@h1>"},
      // Text that merely holds "@" or ":".
      {"mail admin@example.com or admin:x@example.com", "mail admin@example.com or admin:x@example.com"},
      {"Файл C:\\backup@2024\\a.bak загружен", "Файл C:\\backup@2024\\a.bak загружен"},
      {"https://host/a:b@c", "https://host/a:b@c"},  // "@" in the path is no user part
      {"https://host?q=a:b@c", "https://host?q=a:b@c"},
      {"https://host a:b@c", "https://host a:b@c"},
      {"://", "://"},
      {"", ""},
      {"Адрес: https://пользователь:пароль@хост/путь", "Адрес: https://пользователь:********@хост/путь"},
  };
  for (const Case& c : cases) EXPECT_EQ(base::HideURLPasswords(c.text), c.want) << c.text;
}

// One address as written: a scheme is not needed, and the user part runs to
// the first "/", "?" or "#" whatever it holds.
TEST(HideURLPassword, Table) {
  struct Case {
    const char* address;
    const char* want;
  };
  const Case cases[] = {
      {"https://host/path", "https://host/path"},
      {"https://user@host/path", "https://user@host/path"},
      {"https://user:secret@host/path", "https://user:********@host/path"},
      {"https://user:sec ret\"<@host/path", "https://user:********@host/path"},
      {"user:secret@s3.example.ru:9000", "user:********@s3.example.ru:9000"},
      {"s3.example.ru:9000", "s3.example.ru:9000"},
      {"127.0.0.1:9/x.bak", "127.0.0.1:9/x.bak"},
      {"//user:secret@host/p", "//user:********@host/p"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"https://host/r?next=https://u:secret@other/", "https://host/r?next=https://u:********@other/"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(base::HideURLPassword(c.address), c.want) << c.address;
}

}  // namespace
