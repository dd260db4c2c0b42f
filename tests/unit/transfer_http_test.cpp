// The texts a failed request is reported with, and how libcurl's outcomes
// are told apart: these decide what the error line says and whether a
// request is tried again.

#include <gtest/gtest.h>

#include <string>

#include "lib/transfer/curl.hpp"
#include "lib/transfer/http.hpp"

namespace {

namespace http = transfer::http;

// Checks the wording of failed requests against hand-filled answers, sorts libcurl result codes by
// two yes/no questions, and gives the request function an address that cannot be parsed. The text
// tests fill in status, body and failure themselves, so they need no server. An outcome travels in
// two layers: a request can be refused before any transfer, or yield an answer that carries a
// failure inside it.
http::Answer failed(std::string text, std::string refusedRedirect = {}) {
  http::Answer answer;
  answer.failure = http::Failure{std::move(text), false, false, false, std::move(refusedRedirect)};
  return answer;
}

TEST(HttpTexts, RequestErrors) {
  http::Answer cut;
  cut.status = 503;
  cut.body = "<html>busy";
  // This flag makes the message name the status and the length limit and quote the start of the
  // body. The libcurl text set below is absent from the expected message.
  cut.bodyCut = true;
  cut.failure = http::Failure{"Failure writing output to destination", false, false, false, {}};
  struct Case {
    const char* name;
    http::Answer answer;
    const char* text;
  };
  // A non-empty refused redirect likewise replaces libcurl's own reason: "Unsupported protocol"
  // does not appear in the third text.
  const Case cases[] = {
      {"libcurl's reason", failed("Couldn't connect to server"),
       "Put \"https://u:********@h/f\": Couldn't connect to server"},
      {"a body cut for its length", cut,
       "Put \"https://u:********@h/f\": ответ сервера с кодом 503 длиннее 1 МиБ, чтение прервано; начало ответа:\n"
       "<html>busy"},
      {"a refused redirect to http", failed("Unsupported protocol", "http://h/login"),
       "Put \"https://u:********@h/f\": сервер перенаправил запрос на незащищённый адрес http://h/login, "
       "перенаправление с https на http не выполняется"},
  };
  for (const Case& c : cases) {
    // The password goes in as "secret" and must come out as asterisks in each text, while user,
    // host and path stay readable.
    EXPECT_EQ(http::requestError("Put", "https://u:secret@h/f", c.answer).text(), c.text) << c.name;
  }
}

TEST(HttpTexts, RedirectAnswers) {
  http::Answer answer;
  for (long status : {200L, 204L, 404L, 500L}) {
    answer.status = status;
    EXPECT_FALSE(http::redirectAnswer(answer)) << status;
  }
  // The redirect target is still empty here, so the first text says there is no address; filling
  // it in below changes only that part.
  answer.status = 303;
  EXPECT_EQ(http::redirectAnswer(answer)->text(),
            "сервер ответил перенаправлением 303 без адреса; по перенаправлению запрос не повторяется");
  answer.redirectTarget = "https://login.example/";
  EXPECT_EQ(http::redirectAnswer(answer)->text(),
            "сервер ответил перенаправлением 303 на https://login.example/; по перенаправлению запрос не повторяется");
}

// Which failures another try may cure, and which may have reached the server
// with their answer lost (a MOVE may be joining a file still).
TEST(HttpFailures, LibcurlOutcomesAreClassified) {
  struct Case {
    CURLcode code;
    bool transient;
    bool mayBeLost;
  };
  // The two answers are independent. A failed connect is transient but cannot have lost an answer,
  // as no request went out; an abort by the callback is the reverse, not worth another try though
  // the server may have acted.
  const Case cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, true, false},
      {CURLE_COULDNT_CONNECT, true, false},
      {CURLE_SSL_CONNECT_ERROR, true, false},
      {CURLE_SEND_ERROR, true, true},
      {CURLE_RECV_ERROR, true, true},
      {CURLE_GOT_NOTHING, true, true},
      {CURLE_PARTIAL_FILE, true, true},
      {CURLE_OPERATION_TIMEDOUT, true, true},
      {CURLE_HTTP2, true, true},
      {CURLE_HTTP2_STREAM, true, true},
      {CURLE_ABORTED_BY_CALLBACK, false, true},
      {CURLE_PEER_FAILED_VERIFICATION, false, false},
      {CURLE_WRITE_ERROR, false, false},
      {CURLE_UNSUPPORTED_PROTOCOL, false, false},
      {CURLE_URL_MALFORMAT, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transfer::curl::isTransient(c.code), c.transient) << curl_easy_strerror(c.code);
    EXPECT_EQ(transfer::curl::mayBeLost(c.code), c.mayBeLost) << curl_easy_strerror(c.code);
  }
}

TEST(HttpPerform, AnAddressTheParserRefusesSendsNothing) {
  http::Request request;
  // The bracket of the IPv6 host is not closed, which makes the address malformed.
  request.url = "http://[::1/f";
  auto refused = http::perform(request);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("parse \"http://[::1/f\": ")) << refused.error().text();

  // Unchecked, the transfer itself fails on it.
  request.checkAddress = false;
  auto failed = http::perform(request);
  // The outer result now succeeds and the failure sits inside the answer, with status 0 because no
  // response came.
  ASSERT_TRUE(failed) << failed.error().text();
  ASSERT_TRUE(failed->failure);
  EXPECT_FALSE(failed->failure->transient);
  EXPECT_EQ(failed->status, 0);
}

}  // namespace
