// What the client puts on the request line and in the canonical request:
// endpoints it accepts or refuses, addressing, key and query encoding.

#include <gtest/gtest.h>

#include "lib/s3client/endpoint.hpp"
#include "lib/s3client/uri.hpp"

namespace {

TEST(S3Endpoint, AcceptsHostAndOptionalPort) {
  struct Case {
    const char* text;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"s3.example.ru", "s3.example.ru", 0},
      {"127.0.0.1:9000", "127.0.0.1", 9000},
      {"storage.yandexcloud.net:443", "storage.yandexcloud.net", 443},
      {"[::1]:8443", "[::1]", 8443},
      {"[::1]", "[::1]", 0},
  };
  for (const Case& c : cases) {
    auto endpoint = s3client::ParseEndpoint(c.text);
    ASSERT_TRUE(endpoint.has_value()) << c.text << ": " << endpoint.error().text();
    EXPECT_EQ(endpoint->host, c.host) << c.text;
    EXPECT_EQ(endpoint->port, c.port) << c.text;
  }
}

TEST(S3Endpoint, RefusesSchemePathAndMalformedPortWithReason) {
  struct Case {
    const char* text;
    const char* reasonPart;
  };
  const Case cases[] = {
      {"https://s3.example.ru", "схема (https://) не указывается"},
      {"http://s3.example.ru:9000", "схема (https://) не указывается"},
      {"s3.example.ru/backups", "путь в адресе не допускается"},
      {"s3.example.ru:9000/", "путь в адресе не допускается"},
      {"s3.example.ru?x=1", "параметры запроса"},
      {"user@s3.example.ru", "имя пользователя"},
      {"s3.example.ru:", "порт должен быть числом от 1 до 65535"},
      {"s3.example.ru:0", "порт должен быть числом от 1 до 65535"},
      {"s3.example.ru:65536", "порт должен быть числом от 1 до 65535"},
      {"s3.example.ru:+80", "порт должен быть числом от 1 до 65535"},
      {"s3 .example.ru", "недопустимые знаки"},
      {"", "адрес пуст"},
      {":9000", "не указано имя сервера"},
  };
  for (const Case& c : cases) {
    auto endpoint = s3client::ParseEndpoint(c.text);
    ASSERT_FALSE(endpoint.has_value()) << c.text;
    EXPECT_NE(endpoint.error().text().find(c.reasonPart), std::string::npos) << endpoint.error().text();
    EXPECT_NE(endpoint.error().text().find(std::string("\"") + c.text + "\""), std::string::npos)
        << endpoint.error().text();
  }
}

TEST(S3Addressing, VirtualHostedOnAmazonPathStyleElsewhere) {
  struct Case {
    const char* endpoint;
    const char* bucket;
    const char* key;
    const char* hostHeader;
    const char* path;
  };
  const Case cases[] = {
      {"s3.amazonaws.com", "backups", "a/b.bak", "backups.s3.amazonaws.com", "/a/b.bak"},
      {"s3.eu-central-1.amazonaws.com", "backups", "", "backups.s3.eu-central-1.amazonaws.com", "/"},
      {"S3.AMAZONAWS.COM", "backups", "k", "backups.S3.AMAZONAWS.COM", "/k"},
      // Dots break the wildcard certificate, capitals are not host names.
      {"s3.amazonaws.com", "my.backups", "k", "s3.amazonaws.com", "/my.backups/k"},
      {"s3.amazonaws.com", "MyBackups", "k", "s3.amazonaws.com", "/MyBackups/k"},
      {"127.0.0.1:9000", "backups", "Sync/x.bak", "127.0.0.1:9000", "/backups/Sync/x.bak"},
      {"127.0.0.1:9000", "backups", "", "127.0.0.1:9000", "/backups"},
      {"s3.example.ru", "backups", "/Sync/x", "s3.example.ru", "/backups//Sync/x"},
      {"notamazonaws.com", "backups", "k", "notamazonaws.com", "/backups/k"},
  };
  for (const Case& c : cases) {
    auto endpoint = s3client::ParseEndpoint(c.endpoint);
    ASSERT_TRUE(endpoint.has_value());
    s3client::Location location = s3client::locate(*endpoint, c.bucket, c.key);
    EXPECT_EQ(location.hostHeader, c.hostHeader) << c.endpoint << " " << c.bucket;
    EXPECT_EQ(location.path, c.path) << c.endpoint << " " << c.bucket;
  }
  EXPECT_EQ(s3client::urlOf({"h:9000", "/b/%D0%B0"}), "https://h:9000/b/%D0%B0");
}

TEST(S3Encoding, KeysAreEncodedSegmentBySegment) {
  struct Case {
    const char* key;
    const char* encoded;
  };
  const Case cases[] = {
      {"Sync/tavrel/SRV01/DB_backups/DB1_latest.bak", "Sync/tavrel/SRV01/DB_backups/DB1_latest.bak"},
      {"Архив базы_latest.bak", "%D0%90%D1%80%D1%85%D0%B8%D0%B2%20%D0%B1%D0%B0%D0%B7%D1%8B_latest.bak"},
      {"a+b=c&d$e:f@g,h;i", "a%2Bb%3Dc%26d%24e%3Af%40g%2Ch%3Bi"},
      {"~keep-._", "~keep-._"},
      {"100%", "100%25"},
      {"/lead//double/./../end/", "/lead//double/./../end/"},
      {"back\\slash", "back%5Cslash"},
  };
  for (const Case& c : cases) EXPECT_EQ(s3client::encodeObjectKey(c.key), c.encoded) << c.key;
  EXPECT_EQ(s3client::uriEncode("a/b c"), "a%2Fb%20c");
}

TEST(S3Encoding, CanonicalQuerySortsAndEncodes) {
  EXPECT_EQ(s3client::canonicalQuery({{"uploads", ""}}), "uploads=");
  EXPECT_EQ(s3client::canonicalQuery({{"uploadId", "a/b+c=="}, {"partNumber", "10"}}),
            "partNumber=10&uploadId=a%2Fb%2Bc%3D%3D");
  EXPECT_EQ(s3client::canonicalQuery({{"prefix", "J"}, {"max-keys", "2"}}), "max-keys=2&prefix=J");
  EXPECT_EQ(s3client::canonicalQuery({}), "");
}

}  // namespace
