#include <gtest/gtest.h>

#include <string>

#include "tools/network/network.hpp"
#include "tools/nextcloud/nextcloud.hpp"

namespace {

TEST(NextcloudAddresses, ShownAsWrittenAndEscapedOnTheWire) {
  network::RequestURL root = nextcloud::rootCloudFolder("https://cloud.example/nc", "user@corp");
  EXPECT_EQ(root.shown, "https://cloud.example/nc/remote.php/dav/files/user@corp");
  EXPECT_EQ(root.wire, "https://cloud.example/nc/remote.php/dav/files/user@corp");

  std::string folders = nextcloud::folderCloud("tavrel", "SRV01", "Архив 1/База");
  EXPECT_EQ(folders, "PLNQ/Sync/tavrel/SRV01/Архив 1/База");
  network::RequestURL file = nextcloud::appendPath(nextcloud::appendPath(root, folders), "a#b 1.bak");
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
  network::RequestURL root = nextcloud::rootCloudFolder("https://nc:p%40ss:w@cloud.example/nc", "user@corp");
  EXPECT_EQ(root.shown, "https://nc:********@cloud.example/nc/remote.php/dav/files/user@corp");
  EXPECT_EQ(root.wire, "https://nc:p%40ss:w@cloud.example/nc/remote.php/dav/files/user@corp");
  network::RequestURL file = nextcloud::appendPath(root, "a b.bak");
  EXPECT_EQ(nextcloud::browserLink(file.shown, "user@corp"),
            "https://nc:********@cloud.example/nc/remote.php/webdav/a b.bak");
  EXPECT_EQ(nextcloud::uploadFolder("https://nc:secret@cloud.example", "u", "id").shown,
            "https://nc:********@cloud.example/remote.php/dav/uploads/u/id");
  network::RequestURL given = network::AsWritten("https://nc:secret@cloud.example/a b.bak");
  EXPECT_EQ(given.shown, "https://nc:********@cloud.example/a b.bak");
  EXPECT_EQ(given.wire, "https://nc:secret@cloud.example/a%20b.bak");
}

TEST(NextcloudAddresses, LinkReplacesEveryOccurrenceOfTheFilesCollection) {
  EXPECT_EQ(nextcloud::browserLink("B/remote.php/dav/files/U/PLNQ/dav/files/U/x.bak", "U"),
            "B/remote.php/webdav/PLNQ/webdav/x.bak");
}

}  // namespace
