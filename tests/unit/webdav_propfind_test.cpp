// What a PROPFIND asks: its Depth and the body naming the properties, which
// servers read by namespace; a redirect is never followed.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "lib/webdav/propfind.hpp"

namespace {

const std::string kDav(webdav::kDav);

TEST(Propfind, BodiesNameThePropertiesAskedFor) {
  struct Case {
    const char* name;
    std::vector<webdav::Name> properties;
    std::string body;
  };
  const Case cases[] = {
      {"the stored size check's, as servers have always been sent it",
       {{kDav, "getcontentlength"}, {kDav, "getetag"}, {kDav, "getlastmodified"}},
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
       "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:getcontentlength/><d:getetag/><d:getlastmodified/></d:prop>"
       "</d:propfind>\n"},
      {"other namespaces declared once each, in the order they come",
       {{"http://owncloud.org/ns", "fileid"},
        {kDav, "resourcetype"},
        {"urn:a&b", "x"},
        {"http://owncloud.org/ns", "size"}},
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
       "<d:propfind xmlns:d=\"DAV:\" xmlns:p1=\"http://owncloud.org/ns\" xmlns:p2=\"urn:a&amp;b\"><d:prop>"
       "<p1:fileid/><d:resourcetype/><p2:x/><p1:size/></d:prop></d:propfind>\n"},
      {"none: all of them",
       {},
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:propfind xmlns:d=\"DAV:\"><d:allprop/></d:propfind>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(webdav::propfindBody(c.properties), c.body) << c.name;
}

TEST(Propfind, TheRequestOfAQuery) {
  webdav::Query query{"https://u@h/dav/f%20x.bak", {"u", "p"}, webdav::Depth::Zero, {{kDav, "getetag"}}, 0};
  transfer::http::Request request = webdav::propfindRequest(query);
  EXPECT_EQ(request.method, "PROPFIND");
  EXPECT_EQ(request.url, query.url);
  EXPECT_EQ(request.headers,
            (std::vector<std::string>{"Depth: 0", "Content-Type: application/xml; charset=utf-8", "Expect:"}));
  ASSERT_TRUE(request.basicAuth);
  EXPECT_EQ(request.basicAuth->user, "u");
  EXPECT_EQ(request.basicAuth->pass, "p");
  EXPECT_FALSE(request.followRedirects);
  ASSERT_TRUE(std::holds_alternative<std::string>(request.body));
  EXPECT_EQ(std::get<std::string>(request.body), webdav::propfindBody(query.properties));
  EXPECT_EQ(request.stallSeconds, 0);

  query.depth = webdav::Depth::One;
  query.stallSeconds = 42;
  request = webdav::propfindRequest(query);
  EXPECT_EQ(request.headers.front(), "Depth: 1");
  EXPECT_EQ(request.stallSeconds, 42);
}

}  // namespace
