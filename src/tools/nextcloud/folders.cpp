#include <curl/curl.h>

#include "lib/transfer/curl.hpp"
#include "lib/transfer/exchange.hpp"
#include "lib/transfer/retry.hpp"
#include "lib/transfer/urls.hpp"
#include "tools/logger/logger.hpp"
#include "tools/network/outage.hpp"
#include "tools/nextcloud/nextcloud.hpp"

namespace nextcloud {

namespace {

bool folderPresent(long code) { return code == 200 || code == 201 || code == 204 || code == 405; }

// How one MKCOL ended: the folder is there (nothing set), a failure for
// the caller, or the line that ends the run, written as head and tail so
// that the count of tries can go between them.
struct Made {
  std::optional<base::Error> failure;
  std::string head;
  std::string tail;
  bool transient = false;
  std::optional<transfer::Milliseconds> retryAfter;
};

// One MKCOL: no body, only the OCS-APIRequest header besides the
// authentication. A redirect is an answer refusing the folder, never
// followed (a proxy's login page is no folder).
Made makeOnce(const network::RequestURL& folder, const std::string& part, const std::string& user,
              const std::string& pass) {
  Made made;
  transfer::http::Exchange request;
  if (auto prepared = transfer::http::prepare(request, folder.wire); !prepared) {
    made.failure = prepared.error();
    return made;
  }
  CURL* h = request.handle.get();
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "MKCOL");
  if (auto set = transfer::http::setHeaders(request, {"OCS-APIRequest: true", "Accept:"}); !set) {
    made.failure = set.error();
    return made;
  }
  transfer::http::setBasicAuth(request, user, pass);
  transfer::http::noRedirects(request);
  transfer::http::collectBody(request);
  CURLcode rc = curl_easy_perform(h);
  long code = transfer::http::status(request);
  made.retryAfter = transfer::RetryAfter(h);
  if (auto redirect = transfer::http::redirectAnswer(request)) {
    made.head = base::format("Ошибка создания папки %s: %s", part, redirect->text());
    return made;
  }
  if (rc != CURLE_OK) {
    auto failure = transfer::http::requestError("Mkcol", folder.shown, request, rc);
    if (code < 200) {
      made.failure = failure;
      made.transient = transfer::IsTransientTransport(rc);
      return made;
    }
    if (!folderPresent(code)) {
      made.head = base::format("Ошибка обработки ответа сервера: %s", failure.text());
      // An answer cut for its length is not asked for again.
      made.transient = !request.bodyCut && transfer::IsTransientStatus(code);
      return made;
    }
  }
  if (!folderPresent(code)) {
    made.head = base::format("Ошибка создания папки %s", part);
    made.tail = "\nОтвет сервера:\n" + request.body;
    made.transient = transfer::IsTransientStatus(code);
  }
  return made;
}

// The MKCOL, tried again within the outage budget (a folder made by a try
// whose answer was lost is answered 405 next time, which counts as made).
base::Status makeCollection(const network::RequestURL& folder, const std::string& part, const std::string& user,
                            const std::string& pass) {
  Made last;
  transfer::Tried tried = transfer::TryWithRetries(
      transfer::OutageRetries(network::OutageNotice(nullptr, logPrefix)), nullptr,
      [&](int) {
        last = makeOnce(folder, part, user, pass);
        if (last.failure) return transfer::Try{last.failure, last.transient, false, last.retryAfter};
        if (last.head.empty()) return transfer::Try{};
        return transfer::Try{base::Error(last.head), last.transient, false, last.retryAfter};
      },
      nullptr, "запрос MKCOL");
  if (!tried.error) return {};
  const std::string tries = !tried.tellsTries() ? "" : " (" + transfer::TriesText(tried) + ")";
  if (last.failure) return base::fail(base::Error::wrap(*last.failure, "%w%s", tries));
  logger::Fatal(last.head + tries + last.tail, logPrefix);
}

}  // namespace

base::Status createFolder(const network::RequestURL& url, const std::string& foldersPath, const std::string& user,
                          const std::string& pass) {
  logger::LogOutput("Родительский URL: " + url.shown, logPrefix);
  logger::LogOutput("Создаваемый путь: " + foldersPath, logPrefix);
  network::RequestURL current = url;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = foldersPath.find('/', start);
    std::string part = foldersPath.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    network::RequestURL folder = appendPath(current, part);
    if (auto made = makeCollection(folder, part, user, pass); !made) return made;
    logger::LogOutput("Создали папку: " + part, logPrefix);
    current = folder;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return {};
}

}  // namespace nextcloud
