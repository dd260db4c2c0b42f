// What transfer::http::perform puts on the wire for each kind of request the
// program makes, and what it reads back from the answer, against a small
// HTTP/1.1 server on 127.0.0.1 in a thread of the test (POSIX sockets).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "lib/transfer/http.hpp"
#include "platform/inputFile.hpp"

namespace {

using namespace std::chrono_literals;
namespace http = transfer::http;

// One request as the server read it.
struct Seen {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;                            // chunks joined
  int connection = 0;                          // which accepted connection, from 1
};

// What the server does with a request: the bytes to answer with, or nothing
// to close the connection without an answer, or kHold to say nothing at all.
using Handler = std::function<std::optional<std::string>(const Seen&)>;
const std::string kHold = "hold";

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string answer(int status, const std::string& headers = "", const std::string& body = "") {
  return base::format("HTTP/1.1 %d X\r\nContent-Length: %d\r\n%s\r\n", status, static_cast<std::int64_t>(body.size()),
                      headers) +
         body;
}

// Reads requests off every connection it accepts and answers each through
// the handler. Every wait is bounded by a poll of 50 ms; the thread ends
// with the server.
class Server {
 public:
  explicit Server(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no listening socket";
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Server() {
    stop_ = true;
    thread_.join();
    for (Connection& c : connections_) ::close(c.fd);
    ::close(listener_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string url(const std::string& path) const { return base::format("http://127.0.0.1:%d%s", port_, path); }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  int accepted() const { return accepted_; }

 private:
  struct Connection {
    int fd = -1;
    int number = 0;
    std::string input;
    bool open = true;
  };

  void run() {
    while (!stop_) {
      std::vector<pollfd> watched{{listener_, POLLIN, 0}};
      for (const Connection& c : connections_) watched.push_back({c.open ? c.fd : -1, POLLIN, 0});
      if (::poll(watched.data(), watched.size(), 50) <= 0) continue;
      if ((watched[0].revents & POLLIN) != 0) {
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd >= 0) connections_.push_back({fd, ++accepted_, {}, true});
      }
      for (std::size_t i = 1; i < watched.size(); ++i) {
        if (watched[i].fd >= 0 && (watched[i].revents & (POLLIN | POLLHUP)) != 0) serve(connections_[i - 1]);
      }
    }
  }

  void serve(Connection& c) {
    char buffer[65536];
    ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      c.open = false;
      return;
    }
    c.input.append(buffer, static_cast<std::size_t>(got));
    while (c.open) {
      std::optional<Seen> request = take(c.input);
      if (!request) return;
      request->connection = c.number;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(*request);
      }
      std::optional<std::string> reply = handler_(*request);
      if (reply && *reply == kHold) return;
      if (!reply) {
        ::shutdown(c.fd, SHUT_RDWR);
        c.open = false;
        return;
      }
      // The client may stop reading (an answer cut for its length): what
      // does not go out is dropped.
      for (std::size_t sent = 0; sent < reply->size();) {
        ssize_t n = ::send(c.fd, reply->data() + sent, reply->size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
    }
  }

  // The first whole request in input, taken out of it; nothing while it is
  // not all there.
  static std::optional<Seen> take(std::string& input) {
    std::size_t end = input.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    Seen request;
    std::size_t lineEnd = input.find("\r\n");
    std::string requestLine = input.substr(0, lineEnd);
    request.method = requestLine.substr(0, requestLine.find(' '));
    request.target = requestLine.substr(request.method.size() + 1, requestLine.rfind(' ') - request.method.size() - 1);
    for (std::size_t at = lineEnd + 2; at < end;) {
      std::size_t next = input.find("\r\n", at);
      std::string line = input.substr(at, next - at);
      std::size_t colon = line.find(':');
      request.headers[lowerCase(line.substr(0, colon))] = base::TrimSpace(line.substr(colon + 1));
      at = next + 2;
    }
    std::size_t body = end + 4;
    if (request.headers.contains("content-length")) {
      std::size_t length = std::stoul(request.headers["content-length"]);
      if (input.size() < body + length) return std::nullopt;
      request.body = input.substr(body, length);
      input.erase(0, body + length);
      return request;
    }
    if (request.headers["transfer-encoding"] == "chunked") {
      std::size_t at = body;
      for (;;) {
        std::size_t sizeEnd = input.find("\r\n", at);
        if (sizeEnd == std::string::npos) return std::nullopt;
        std::size_t size = std::stoul(input.substr(at, sizeEnd - at), nullptr, 16);
        if (input.size() < sizeEnd + 2 + size + 2) return std::nullopt;
        request.body += input.substr(sizeEnd + 2, size);
        at = sizeEnd + 2 + size + 2;
        if (size == 0) break;
      }
      input.erase(0, at);
      return request;
    }
    input.erase(0, body);
    return request;
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<Connection> connections_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

// A file of the test's own, removed at its end.
class TestFile {
 public:
  explicit TestFile(const std::string& content) {
    path_ = std::filesystem::temp_directory_path() /
            ("tavrel-http-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TestFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  TestFile(const TestFile&) = delete;
  TestFile& operator=(const TestFile&) = delete;
  std::string path() const { return base::pathText(path_); }

 private:
  std::filesystem::path path_;
};

http::ReadBody streamOf(const std::string& text, std::size_t* at) {
  return [&text, at](std::span<char> into) -> std::optional<std::size_t> {
    std::size_t n = std::min(into.size(), text.size() - *at);
    std::copy_n(text.data() + *at, n, into.data());
    *at += n;
    return n;
  };
}

// The method, the headers and the body of each kind of request the program
// sends, as the server reads them.
TEST(HttpPerform, RequestsOnTheWire) {
  Server server([](const Seen&) { return answer(201); });
  TestFile file("0123456789");
  auto opened = platform::openInputFile(file.path());
  ASSERT_TRUE(opened) << opened.error().text();
  std::int64_t reported = 0;
  transfer::RangeBody range{&*opened, 2, 5, nullptr, nullptr, nullptr, &reported, nullptr, 0, {}};
  const std::string streamed(300000, 's');  // beyond one buffer of libcurl's
  std::size_t streamedAt = 0;

  struct Case {
    const char* name;
    http::Request request;
    const char* method;
    std::string body;
    std::vector<std::string> present;  // "name: value", or "name" for any value
    std::vector<std::string> absent;
  };
  auto make = [&server](const char* method, http::Body body, std::vector<std::string> headers) {
    http::Request request;
    request.method = method;
    request.url = server.url("/dav/f%20x.bak");
    request.body = std::move(body);
    request.headers = std::move(headers);
    request.basicAuth = http::BasicAuth{"u", "p"};
    request.followRedirects = false;
    return request;
  };
  const std::string propfind = "<d:propfind xmlns:d=\"DAV:\"/>";
  std::vector<Case> cases;
  cases.push_back({"HEAD", make("HEAD", {}, {}), "HEAD", "", {"authorization: Basic dTpw"}, {"content-length"}});
  cases.push_back({"GET", make("GET", {}, {}), "GET", "", {"authorization: Basic dTpw"}, {"content-length"}});
  cases.push_back({"PROPFIND with a body of its own",
                   make("PROPFIND", propfind, {"Depth: 0", "Content-Type: application/xml; charset=utf-8", "Expect:"}),
                   "PROPFIND",
                   propfind,
                   {"depth: 0", "content-type: application/xml; charset=utf-8", "content-length: 28"},
                   {"expect", "transfer-encoding"}});
  cases.push_back({"MKCOL, a header dropped",
                   make("MKCOL", {}, {"OCS-APIRequest: true", "Accept:"}),
                   "MKCOL",
                   "",
                   {"ocs-apirequest: true"},
                   {"accept", "content-length"}});
  cases.push_back({"PUT of a text",
                   make("PUT", std::string("{\"a\":1}"), {"Content-Type: application/json"}),
                   "PUT",
                   "{\"a\":1}",
                   {"content-length: 7", "content-type: application/json"},
                   {"transfer-encoding"}});
  cases.push_back({"PUT streamed, no length declared",
                   make("PUT", streamOf(streamed, &streamedAt), {"Expect:"}),
                   "PUT",
                   streamed,
                   {"transfer-encoding: chunked"},
                   {"content-length", "expect"}});
  cases.push_back({"PUT of a file range, its length declared",
                   make("PUT", &range, {"Expect:"}),
                   "PUT",
                   "23456",
                   {"content-length: 5"},
                   {"transfer-encoding", "expect"}});
  cases.push_back({"DELETE", make("DELETE", {}, {}), "DELETE", "", {}, {"content-length"}});

  for (const Case& c : cases) {
    auto got = http::perform(c.request);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_FALSE(got->failure) << c.name << ": " << got->failure->text;
    EXPECT_EQ(got->status, 201) << c.name;
    std::vector<Seen> seen = server.seen();
    ASSERT_FALSE(seen.empty()) << c.name;
    const Seen& last = seen.back();
    EXPECT_EQ(last.method, c.method) << c.name;
    EXPECT_EQ(last.target, "/dav/f%20x.bak") << c.name;
    EXPECT_EQ(last.body, c.body) << c.name;
    for (const std::string& header : c.present) {
      std::size_t colon = header.find(':');
      std::string name = header.substr(0, colon);
      ASSERT_TRUE(last.headers.contains(name)) << c.name << ": no " << name;
      if (colon != std::string::npos) {
        EXPECT_EQ(name + ": " + last.headers.at(name), header) << c.name;
      }
    }
    for (const std::string& name : c.absent) EXPECT_FALSE(last.headers.contains(name)) << c.name << ": " << name;
  }
  EXPECT_EQ(reported, 5);
}

TEST(HttpPerform, WhatTheAnswerSays) {
  Server server([](const Seen&) {
    return answer(503, "Retry-After: 7\r\nContent-Type: text/plain; charset=utf-8\r\nServer: Apache/2.4\r\n", "busy");
  });
  http::Request request;
  request.url = server.url("/a");
  std::vector<std::string> lines;
  request.onHeaderLine = [&lines](std::string_view line) { lines.emplace_back(line); };
  auto got = http::perform(request);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_FALSE(got->failure);
  EXPECT_EQ(got->status, 503);
  EXPECT_EQ(got->body, "busy");
  EXPECT_EQ(got->retryAfter, std::chrono::milliseconds(7000));
  EXPECT_EQ(got->contentType, "text/plain; charset=utf-8");
  EXPECT_EQ(got->contentLength, 4);
  EXPECT_EQ(got->redirects, 0);
  EXPECT_EQ(got->answeredAddress, server.url("/a"));
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front().starts_with("HTTP/1.1 503"));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Server: Apache/2.4\r\n"), lines.end());
}

TEST(HttpPerform, ASinkTakesTheBodyWithTheHeadBeforeIt) {
  const std::string body(200000, 'b');
  Server server([&body](const Seen& seen) {
    if (seen.target == "/file") return answer(200, "Content-Type: application/octet-stream\r\n", body);
    return answer(302, "Location: /file\r\n");
  });
  http::Request request;
  request.url = server.url("/start");
  request.basicAuth = http::BasicAuth{"u", "p"};
  std::string received;
  long headStatus = 0;
  long headRedirects = -1;
  request.sink = [&](const http::Answer& head, std::string_view piece) {
    headStatus = head.status;
    headRedirects = head.redirects;
    received += piece;
    return true;
  };
  request.receiveBufferBytes = 256 * 1024;
  auto got = http::perform(request);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_FALSE(got->failure);
  EXPECT_EQ(received, body);
  EXPECT_TRUE(got->body.empty());
  EXPECT_EQ(headStatus, 200);
  EXPECT_EQ(headRedirects, 1);
  EXPECT_EQ(got->redirects, 1);
  EXPECT_EQ(got->answeredAddress, server.url("/file"));

  // A sink that refuses ends the transfer: a failure of no passing kind.
  request.sink = [](const http::Answer&, std::string_view) { return false; };
  auto refused = http::perform(request);
  ASSERT_TRUE(refused);
  ASSERT_TRUE(refused->failure);
  EXPECT_FALSE(refused->failure->transient);
}

TEST(HttpPerform, RedirectsFollowedOrTakenAsTheAnswer) {
  Server server([](const Seen& seen) {
    if (seen.target == "/to") return answer(200, "", "there");
    return answer(307, "Location: /to\r\n");
  });
  http::Request request;
  request.url = "http://u:secret@" + server.url("/from").substr(7);
  request.basicAuth = http::BasicAuth{"u", "secret"};
  auto followed = http::perform(request);
  ASSERT_TRUE(followed) << followed.error().text();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "there");
  EXPECT_EQ(followed->answeredAddress, server.url("/to"));  // no credentials in it
  EXPECT_TRUE(followed->redirectTarget.empty());
  EXPECT_FALSE(http::redirectAnswer(*followed));

  request.followRedirects = false;
  auto taken = http::perform(request);
  ASSERT_TRUE(taken) << taken.error().text();
  EXPECT_EQ(taken->status, 307);
  EXPECT_EQ(taken->redirectTarget,
            "http://u:" + std::string(base::kHiddenPassword) + "@" + server.url("/to").substr(7));
  auto refused = http::redirectAnswer(*taken);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text(), "сервер ответил перенаправлением 307 на http://u:" + std::string(base::kHiddenPassword) +
                                 "@" + server.url("/to").substr(7) + "; по перенаправлению запрос не повторяется");
  EXPECT_EQ(server.seen().size(), 3u);
}

TEST(HttpPerform, ABodyBeyondOneMebibyteIsCut) {
  Server server([](const Seen&) { return answer(200, "", std::string(http::kMaxBodyBytes + 100000, 'x')); });
  http::Request request;
  request.url = server.url("/big");
  auto got = http::perform(request);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(got->bodyCut);
  EXPECT_EQ(got->body.size(), http::kMaxBodyBytes);
  ASSERT_TRUE(got->failure);
  EXPECT_TRUE(http::requestError("Get", request.url, *got)
                  .text()
                  .starts_with("Get \"" + request.url +
                               "\": ответ сервера с кодом 200 длиннее 1 МиБ, чтение прервано; "
                               "начало ответа:\nxxx"));
}

TEST(HttpPerform, SharedConnectionsAreReusedUnlessAFreshOneIsAsked) {
  Server server([](const Seen&) { return answer(204); });
  transfer::Connections connections;
  http::Request request;
  request.url = server.url("/x");
  request.connections = &connections;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(http::perform(request));
  EXPECT_EQ(server.accepted(), 1);
  request.freshConnection = true;
  ASSERT_TRUE(http::perform(request));
  EXPECT_EQ(server.accepted(), 2);
  request.connections = nullptr;  // each request its own connection
  request.freshConnection = false;
  ASSERT_TRUE(http::perform(request));
  EXPECT_EQ(server.accepted(), 3);
}

TEST(HttpPerform, FailuresAreClassified) {
  Server server([](const Seen& seen) -> std::optional<std::string> {
    if (seen.target == "/close") return std::nullopt;
    return kHold;
  });
  struct Case {
    const char* name;
    std::string path;
    std::function<void(http::Request&)> tune;
    std::optional<bool> transient;  // nothing: either, as the stall limit or the pace check ends it first
    bool couldNotConnect;
    bool mayBeLost;
  };
  std::atomic<bool> stop{true};
  const std::vector<Case> cases = {
      {"closed without an answer", "/close", nullptr, true, false, true},
      {"silent past the time-out", "/silent", [](http::Request& r) { r.timeoutSeconds = 1; }, true, false, true},
      {"silent past the stall limit", "/silent", [](http::Request& r) { r.stallSeconds = 1; }, std::nullopt, false,
       true},
      {"stopped", "/silent", [&stop](http::Request& r) { r.stop = &stop; }, false, false, true},
      {"a body that fails", "/close",
       [](http::Request& r) {
         r.method = "PUT";
         r.body = http::ReadBody([](std::span<char>) { return std::optional<std::size_t>(); });
       },
       false, false, true},
  };
  for (const Case& c : cases) {
    http::Request request;
    request.url = server.url(c.path);
    if (c.tune) c.tune(request);
    auto started = std::chrono::steady_clock::now();
    auto got = http::perform(request);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    ASSERT_TRUE(got->failure) << c.name;
    if (c.transient) {
      EXPECT_EQ(got->failure->transient, *c.transient) << c.name;
    }
    EXPECT_EQ(got->failure->couldNotConnect, c.couldNotConnect) << c.name;
    EXPECT_EQ(got->failure->mayBeLost, c.mayBeLost) << c.name;
    EXPECT_FALSE(got->failure->text.empty()) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << c.name;
  }

  // A port nobody listens on: nothing reached a server.
  std::string closedPort;
  {
    Server gone([](const Seen&) { return answer(200); });
    closedPort = gone.url("/");
  }
  http::Request request;
  request.url = closedPort;
  auto refused = http::perform(request);
  ASSERT_TRUE(refused) << refused.error().text();
  ASSERT_TRUE(refused->failure);
  EXPECT_TRUE(refused->failure->transient);
  EXPECT_TRUE(refused->failure->couldNotConnect);
  EXPECT_FALSE(refused->failure->mayBeLost);
  EXPECT_EQ(refused->status, 0);
}

}  // namespace
