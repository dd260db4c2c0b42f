// The stored size a WebDAV server states in its PROPFIND answer, in the
// forms Apache mod_dav and Nextcloud (SabreDAV) write it. How the answer is
// read is lib/webdav's (webdav_multistatus_test.cpp).

#include <gtest/gtest.h>

#include "tools/nextcloud/storedSize.hpp"

namespace {

TEST(StoredSize, ContentLengthOfMultistatusAnswers) {
  struct Case {
    const char* name;
    std::string body;
    std::int64_t size;  // -1: an error
  };
  const Case cases[] = {
      {"Apache mod_dav",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\" xmlns:ns0=\"DAV:\">\n"
       "<D:response xmlns:lp1=\"DAV:\"><D:href>/remote.php/dav/files/u/f.bak</D:href><D:propstat><D:prop>\n"
       "<lp1:getcontentlength>1073741824</lp1:getcontentlength>\n</D:prop><D:status>HTTP/1.1 200 OK</D:status>"
       "</D:propstat></D:response></D:multistatus>",
       1073741824},
      {"Nextcloud",
       "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\" "
       "xmlns:oc=\"http://owncloud.org/ns\"><d:response><d:href>/remote.php/dav/files/u/f.bak</d:href><d:propstat>"
       "<d:prop><d:getcontentlength>0</d:getcontentlength></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
       "</d:response></d:multistatus>",
       0},
      {"default namespace, the property after one not found",
       "<multistatus xmlns=\"DAV:\"><response><href>/f</href>"
       "<propstat><prop><getcontentlength/></prop><status>HTTP/1.1 404 Not Found</status></propstat>"
       "<propstat><prop><getcontentlength> 77 </getcontentlength></prop><status>HTTP/1.1 200 OK</status></propstat>"
       "</response></multistatus>",
       77},
      {"only not found",
       "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:propstat><d:prop><d:getcontentlength/></d:prop>"
       "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response></d:multistatus>",
       -1},
      {"a property of another namespace with the same name",
       "<d:multistatus xmlns:d=\"DAV:\" xmlns:x=\"urn:other\"><d:response><d:propstat><d:prop>"
       "<x:getcontentlength>5</x:getcontentlength></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
       "</d:response></d:multistatus>",
       -1},
      {"no number",
       "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:propstat><d:prop><d:getcontentlength>12a</d:getcontentlength>"
       "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>",
       -1},
      {"negative",
       "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:propstat><d:prop><d:getcontentlength>-1</d:getcontentlength>"
       "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>",
       -1},
      {"a login page", "<html><body>login</body></html>", -1},
      {"not XML", "Internal error", -1},
      {"empty", "", -1},
  };
  for (const Case& c : cases) {
    auto properties = nextcloud::PropertiesOf(c.body);
    if (c.size < 0) {
      EXPECT_FALSE(properties && properties->size) << c.name;
    } else {
      ASSERT_TRUE(properties) << c.name << ": " << properties.error().text();
      EXPECT_EQ(properties->size, c.size) << c.name;
    }
  }
  EXPECT_EQ(nextcloud::PropertiesOf("<a/>").error().text(), "ответ сервера не multistatus");
}

}  // namespace
