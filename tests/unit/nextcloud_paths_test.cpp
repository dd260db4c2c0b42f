#include <gtest/gtest.h>

#include <string>

#include "tools/nextcloud/byURL.hpp"
#include "tools/nextcloud/nextcloud.hpp"

namespace {

TEST(NextcloudAddresses, ShownAsWrittenAndEscapedOnTheWire) {
  nextcloud::RequestURL root = nextcloud::rootCloudFolder("https://cloud.example/nc", "user@corp");
  EXPECT_EQ(root.shown, "https://cloud.example/nc/remote.php/dav/files/user@corp");
  EXPECT_EQ(root.wire, "https://cloud.example/nc/remote.php/dav/files/user@corp");

  std::string folders = nextcloud::folderCloud("tavrel", "SRV01", "Архив 1/База");
  EXPECT_EQ(folders, "PLNQ/Sync/tavrel/SRV01/Архив 1/База");
  nextcloud::RequestURL file = nextcloud::appendPath(nextcloud::appendPath(root, folders), "a#b 1.bak");
  EXPECT_EQ(file.shown,
            "https://cloud.example/nc/remote.php/dav/files/user@corp/PLNQ/Sync/tavrel/SRV01/Архив 1/База/a#b 1.bak");
  EXPECT_EQ(file.wire,
            "https://cloud.example/nc/remote.php/dav/files/user@corp/PLNQ/Sync/tavrel/SRV01/"
            "%D0%90%D1%80%D1%85%D0%B8%D0%B2%201/%D0%91%D0%B0%D0%B7%D0%B0/a%23b%201.bak");
  EXPECT_EQ(nextcloud::browserLink(file.shown, "user@corp"),
            "https://cloud.example/nc/remote.php/webdav/PLNQ/Sync/tavrel/SRV01/Архив 1/База/a#b 1.bak");
}

// Credentials stay in the wire form, which libcurl takes them from, and out
// of every form that is shown or sent inside a request.
TEST(NextcloudAddresses, PasswordOfTheAddressIsHiddenWhereShownAndKeptOnTheWire) {
  nextcloud::RequestURL root = nextcloud::rootCloudFolder("https://nc:p%40ss:w@cloud.example/nc", "user@corp");
  EXPECT_EQ(root.shown, "https://nc:********@cloud.example/nc/remote.php/dav/files/user@corp");
  EXPECT_EQ(root.wire, "https://nc:p%40ss:w@cloud.example/nc/remote.php/dav/files/user@corp");
  nextcloud::RequestURL file = nextcloud::appendPath(root, "a b.bak");
  EXPECT_EQ(nextcloud::browserLink(file.shown, "user@corp"),
            "https://nc:********@cloud.example/nc/remote.php/webdav/a b.bak");
  EXPECT_EQ(nextcloud::uploadFolder("https://nc:secret@cloud.example", "u", "id").shown,
            "https://nc:********@cloud.example/remote.php/dav/uploads/u/id");
  nextcloud::RequestURL given = nextcloud::AsWritten("https://nc:secret@cloud.example/a b.bak");
  EXPECT_EQ(given.shown, "https://nc:********@cloud.example/a b.bak");
  EXPECT_EQ(given.wire, "https://nc:secret@cloud.example/a%20b.bak");
}

TEST(NextcloudAddresses, LinkReplacesEveryOccurrenceOfTheFilesCollection) {
  EXPECT_EQ(nextcloud::browserLink("B/remote.php/dav/files/U/PLNQ/dav/files/U/x.bak", "U"),
            "B/remote.php/webdav/PLNQ/webdav/x.bak");
}

TEST(NextcloudAddresses, FileNameIsTheLastPieceOfTheDecodedPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/remote.php/webdav/base%201.bak", "base 1.bak"},
      {"https://h/remote.php/webdav/%D0%91%D0%B0%D0%B7%D0%B0.bak?x=1#y", "База.bak"},
      {"https://h/Папка/отчёт за май.txt", "отчёт за май.txt"},
      {"https://h/folder/", ""},
      {"https://h", ""},
      {"https://h/a/..%2F..%2Fescaped.bin", "escaped.bin"},
      {"https://h/a/%2E%2E", ".."},
      {"https://h/a/..", ".."},
  };
  for (auto [url, name] : cases) {
    auto got = nextcloud::GetFilenameFromURL(url);
    ASSERT_TRUE(got.has_value()) << url << ": " << got.error().text();
    EXPECT_EQ(*got, name) << url;
  }
  EXPECT_FALSE(nextcloud::GetFilenameFromURL("no scheme at all").has_value());
  EXPECT_FALSE(nextcloud::GetFilenameFromURL("http://[::1/x").has_value());
}

}  // namespace
