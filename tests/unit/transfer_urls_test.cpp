#include <gtest/gtest.h>

#include <string>

#include "lib/transfer/urls.hpp"

namespace {

using transfer::urls::EscapePath;
using transfer::urls::EscapePathSegment;
using transfer::urls::EscapeURL;

TEST(Urls, PathSegmentsArePercentEncoded) {
  const std::pair<const char*, const char*> cases[] = {
      {"DB_backups", "DB_backups"},
      {"База 1.bak", "%D0%91%D0%B0%D0%B7%D0%B0%201.bak"},
      {"a/b", "a%2Fb"},
      {"50%", "50%25"},
      {"q?r#s", "q%3Fr%23s"},
      {"a+b&c=d;e,f!g$h'i(j)k*l:m@n~o", "a+b&c=d;e,f!g$h'i(j)k*l:m@n~o"},
      {"tab\there\"<>\\^`{|}", "tab%09here%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"", ""},
  };
  for (auto [raw, escaped] : cases) EXPECT_EQ(EscapePathSegment(raw), escaped) << raw;
}

// A whole path is its segments, each escaped alone, with the slashes kept.
TEST(Urls, PathKeepsItsSlashesAndEscapesEachSegment) {
  const char* paths[] = {"secret/data/1c", "База/резерв 1/", "/a%b/c?d#e/", "", "//"};
  for (std::string path : paths) {
    std::string bySegments;
    std::size_t start = 0;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
      bySegments += EscapePathSegment(path.substr(start, slash - start)) + "/";
    }
    bySegments += EscapePathSegment(path.substr(start));
    EXPECT_EQ(EscapePath(path), bySegments) << path;
  }
}

TEST(Urls, AddressesAsWrittenKeepTheirEscapesAndHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://cloud.example/remote.php/webdav/a%20b.bak", "https://cloud.example/remote.php/webdav/a%20b.bak"},
      {"https://cloud.example/Папка/a b.bak", "https://cloud.example/%D0%9F%D0%B0%D0%BF%D0%BA%D0%B0/a%20b.bak"},
      {"http://127.0.0.1:8080/x%zz%4", "http://127.0.0.1:8080/x%25zz%254"},
      {"https://cloud.example/a?x=1 2#frag", "https://cloud.example/a?x=1%202#frag"},
      {"https://user@cloud.example:443", "https://user@cloud.example:443"},
  };
  for (auto [written, wire] : cases) EXPECT_EQ(EscapeURL(written), wire) << written;
}

TEST(Urls, Unescape) {
  EXPECT_EQ(transfer::urls::Unescape("a%20b%D0%91").value(), "a bБ");
  EXPECT_FALSE(transfer::urls::Unescape("a%2").has_value());
  EXPECT_FALSE(transfer::urls::Unescape("a%zz").has_value());
}

TEST(Urls, WithoutUserPart) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://nc:p%40ss:w@cloud.example:8443/a@b?c@d", "https://cloud.example:8443/a@b?c@d"},
      {"https://user@cloud.example/x", "https://cloud.example/x"},
      {"https://a:b@c@[::1]:8443", "https://[::1]:8443"},
      {"https://cloud.example/files/user@corp/x", "https://cloud.example/files/user@corp/x"},
      {"no scheme user:x@host", "no scheme user:x@host"},
  };
  for (auto [url, want] : cases) EXPECT_EQ(transfer::urls::WithoutUserPart(url), want) << url;
}

// An address the transfer's parser refuses is named with its password hidden.
TEST(Urls, ParseErrorHidesThePassword) {
  auto parsed = transfer::urls::EscapedPath("https://user:Parse-Pa55@[::1/x");
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().text().find("Parse-Pa55"), std::string::npos) << parsed.error().text();
  EXPECT_NE(parsed.error().text().find("user:********@"), std::string::npos) << parsed.error().text();
}

}  // namespace
