// The answers WebDAV servers give to PROPFIND, in the forms Apache mod_dav
// and Nextcloud (SabreDAV) write them: which resources they describe and the
// properties they state under a propstat with status 200.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/webdav/multistatus.hpp"

namespace {

const std::string kDav(webdav::kDav);

// A property as a test expects it: "namespace local: text".
std::vector<std::string> shown(const webdav::Response& response) {
  std::vector<std::string> properties;
  for (const webdav::Property& p : response.properties) {
    properties.push_back(p.name.space + " " + p.name.local + ": " + p.text);
  }
  return properties;
}

TEST(Multistatus, ResponsesAndTheirPropertiesFound) {
  struct Case {
    const char* name;
    std::string body;
    std::string href;
    std::vector<std::string> properties;
  };
  const Case cases[] = {
      {"Apache mod_dav",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\" xmlns:ns0=\"DAV:\">\n"
       "<D:response xmlns:lp1=\"DAV:\" xmlns:lp2=\"http://apache.org/dav/props/\"><D:href>/f.bak</D:href>"
       "<D:propstat><D:prop>\n<lp1:getcontentlength>6</lp1:getcontentlength>\n"
       "<lp1:getetag>W/\"6-662a304dd4573\"</lp1:getetag>\n"
       "<lp1:getlastmodified>Tue, 15 Dec 2026 02:36:01 GMT</lp1:getlastmodified>\n</D:prop>"
       "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>",
       "/f.bak",
       {"DAV: getcontentlength: 6", "DAV: getetag: W/\"6-662a304dd4573\"",
        "DAV: getlastmodified: Tue, 15 Dec 2026 02:36:01 GMT"}},
      {"Nextcloud, the ones it lacks under 404",
       "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
       "<d:response><d:href>/remote.php/dav/files/u/f.bak</d:href>"
       "<d:propstat><d:prop><d:getetag>&quot;5f0e1c0d9a2b4&quot;</d:getetag>"
       "<d:getlastmodified>Mon, 14 Dec 2026 23:00:07 GMT</d:getlastmodified></d:prop>"
       "<d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
       "<d:propstat><d:prop><d:getcontentlength/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"
       "</d:response></d:multistatus>",
       "/remote.php/dav/files/u/f.bak",
       {"DAV: getetag: \"5f0e1c0d9a2b4\"", "DAV: getlastmodified: Mon, 14 Dec 2026 23:00:07 GMT"}},
      {"Apache mod_dav, a size of 1 GiB",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\" xmlns:ns0=\"DAV:\">\n"
       "<D:response xmlns:lp1=\"DAV:\"><D:href>/remote.php/dav/files/u/f.bak</D:href><D:propstat><D:prop>\n"
       "<lp1:getcontentlength>1073741824</lp1:getcontentlength>\n</D:prop><D:status>HTTP/1.1 200 OK</D:status>"
       "</D:propstat></D:response></D:multistatus>",
       "/remote.php/dav/files/u/f.bak",
       {"DAV: getcontentlength: 1073741824"}},
      {"Nextcloud, an empty file",
       "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\" "
       "xmlns:oc=\"http://owncloud.org/ns\"><d:response><d:href>/remote.php/dav/files/u/f.bak</d:href><d:propstat>"
       "<d:prop><d:getcontentlength>0</d:getcontentlength></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
       "</d:response></d:multistatus>",
       "/remote.php/dav/files/u/f.bak",
       {"DAV: getcontentlength: 0"}},
      {"default namespace, the property after one not found, blanks trimmed",
       "<multistatus xmlns=\"DAV:\"><response><href> /f </href>"
       "<propstat><prop><getcontentlength/></prop><status>HTTP/1.1 404 Not Found</status></propstat>"
       "<propstat><prop><getcontentlength> 77 </getcontentlength></prop><status>HTTP/1.1 200 OK</status></propstat>"
       "</response></multistatus>",
       "/f",
       {"DAV: getcontentlength: 77"}},
      {"only not found",
       "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:propstat><d:prop><d:getcontentlength/></d:prop>"
       "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response></d:multistatus>",
       "",
       {}},
      {"a property of another namespace with the same name",
       "<d:multistatus xmlns:d=\"DAV:\" xmlns:x=\"urn:other\"><d:response><d:propstat><d:prop>"
       "<x:getcontentlength>5</x:getcontentlength></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
       "</d:response></d:multistatus>",
       "",
       {"urn:other getcontentlength: 5"}},
      // The texts as the server wrote them: what they must be is the caller's to say.
      {"no number",
       "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:propstat><d:prop><d:getcontentlength>12a</d:getcontentlength>"
       "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>",
       "",
       {"DAV: getcontentlength: 12a"}},
      {"negative",
       "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:propstat><d:prop><d:getcontentlength>-1</d:getcontentlength>"
       "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>",
       "",
       {"DAV: getcontentlength: -1"}},
      {"a property named twice in one prop: the first",
       "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:propstat><d:prop><d:getetag></d:getetag>"
       "<d:getetag>\"late\"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
       "<d:propstat><d:prop><d:getetag>\"next\"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
       "</d:propstat></d:response></d:multistatus>",
       "",
       {"DAV: getetag: ", "DAV: getetag: \"next\""}},
  };
  for (const Case& c : cases) {
    auto parsed = webdav::parseMultistatus(c.body);
    ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error().text();
    ASSERT_EQ(parsed->responses.size(), 1u) << c.name;
    EXPECT_EQ(parsed->responses[0].href, c.href) << c.name;
    EXPECT_EQ(shown(parsed->responses[0]), c.properties) << c.name;
  }
}

TEST(Multistatus, AnswersThatAreNone) {
  struct Case {
    const char* name;
    std::string body;
    const char* error;
  };
  const Case cases[] = {
      {"a login page", "<html><body>login</body></html>", "ответ сервера не multistatus"},
      {"another namespace's multistatus", "<x:multistatus xmlns:x=\"urn:other\"/>", "ответ сервера не multistatus"},
      {"another element", "<a/>", "ответ сервера не multistatus"},
      {"not XML", "Internal error", "ответ сервера не XML"},
      {"empty", "", "ответ сервера не XML"},
  };
  for (const Case& c : cases) {
    auto parsed = webdav::parseMultistatus(c.body);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed.error().text(), c.error) << c.name;
  }
}

// Depth 1: the folder and each of its members, in the answer's order; the
// elements a property holds are named (a folder's resourcetype).
TEST(Multistatus, AFolderAndItsMembers) {
  const std::string body =
      "<d:multistatus xmlns:d=\"DAV:\" xmlns:oc=\"http://owncloud.org/ns\">"
      "<d:response><d:href>/dav/folder/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype>"
      "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
      "<d:response><d:href>/dav/folder/a%20b.bak</d:href><d:propstat><d:prop><d:resourcetype/>"
      "<d:getcontentlength>3</d:getcontentlength><oc:fileid>12</oc:fileid></d:prop>"
      "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
      "<other/></d:multistatus>";
  auto parsed = webdav::parseMultistatus(body);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  ASSERT_EQ(parsed->responses.size(), 2u);
  const webdav::Response& folder = parsed->responses[0];
  EXPECT_EQ(folder.href, "/dav/folder/");
  ASSERT_EQ(folder.properties.size(), 1u);
  EXPECT_EQ(folder.properties[0].name, (webdav::Name{kDav, "resourcetype"}));
  EXPECT_EQ(folder.properties[0].children, (std::vector<webdav::Name>{{kDav, "collection"}}));
  const webdav::Response& file = parsed->responses[1];
  EXPECT_EQ(file.href, "/dav/folder/a%20b.bak");
  EXPECT_EQ(shown(file), (std::vector<std::string>{"DAV: resourcetype: ", "DAV: getcontentlength: 3",
                                                   "http://owncloud.org/ns fileid: 12"}));
  EXPECT_TRUE(file.properties[0].children.empty());
}

}  // namespace
