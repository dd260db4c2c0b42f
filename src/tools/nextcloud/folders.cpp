#include "lib/transfer/http.hpp"
#include "lib/transfer/retry.hpp"
#include "lib/transfer/urls.hpp"
#include "tools/logger/logger.hpp"
#include "tools/nextcloud/nextcloud.hpp"
#include "tools/progress/outage.hpp"

namespace nextcloud {

namespace {

bool folderPresent(long code) { return code == 200 || code == 201 || code == 204 || code == 405; }

// How one MKCOL ended: the folder is there (nothing set), no answer
// (failure), or an answer refusing the folder, the run's error written as
// head and tail so that the count of tries can go between them.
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
Made makeOnce(const RequestURL& folder, const std::string& part, const std::string& user, const std::string& pass) {
  Made made;
  transfer::http::Request request;
  request.method = "MKCOL";
  request.url = folder.wire;
  request.headers = {"OCS-APIRequest: true", "Accept:"};
  request.basicAuth = transfer::http::BasicAuth{user, pass};
  request.followRedirects = false;
  auto answer = transfer::http::perform(request);
  if (!answer) {
    made.failure = answer.error();
    return made;
  }
  long code = answer->status;
  made.retryAfter = answer->retryAfter;
  if (auto redirect = transfer::http::redirectAnswer(*answer)) {
    made.head = base::format("Ошибка создания папки %s: %s", part, redirect->text());
    return made;
  }
  if (answer->failure) {
    auto failure = transfer::http::requestError("Mkcol", folder.shown, *answer);
    if (code < 200) {
      made.failure = failure;
      made.transient = answer->failure->transient;
      return made;
    }
    if (!folderPresent(code)) {
      made.head = base::format("Ошибка обработки ответа сервера: %s", failure.text());
      // An answer cut for its length is not asked for again.
      made.transient = !answer->bodyCut && transfer::IsTransientStatus(code);
      return made;
    }
  }
  if (!folderPresent(code)) {
    made.head = base::format("Ошибка создания папки %s", part);
    made.tail = "\nОтвет сервера:\n" + answer->body;
    made.transient = transfer::IsTransientStatus(code);
  }
  return made;
}

// The MKCOL, tried again within the outage budget (a folder made by a try
// whose answer was lost is answered 405 next time, which counts as made).
base::Result<Folders> makeCollection(const RequestURL& folder, const std::string& part, const std::string& user,
                                     const std::string& pass) {
  Made last;
  transfer::Tried tried = transfer::TryWithRetries(
      transfer::OutageRetries(progress::OutageNotice(nullptr, logPrefix)), nullptr,
      [&](int) {
        last = makeOnce(folder, part, user, pass);
        if (last.failure) return transfer::Try{last.failure, last.transient, false, last.retryAfter};
        if (last.head.empty()) return transfer::Try{};
        return transfer::Try{base::Error(last.head), last.transient, false, last.retryAfter};
      },
      nullptr, "запрос MKCOL");
  if (!tried.error) return Folders::Made;
  if (last.failure) return Folders::NoAnswer;
  const std::string tries = !tried.tellsTries() ? "" : " (" + transfer::TriesText(tried) + ")";
  return base::fail(base::Error(last.head + tries + last.tail));
}

}  // namespace

base::Result<Folders> createFolder(const RequestURL& url, const std::string& foldersPath, const std::string& user,
                                   const std::string& pass) {
  logger::LogOutput("Родительский URL: " + url.shown, logPrefix);
  logger::LogOutput("Создаваемый путь: " + foldersPath, logPrefix);
  RequestURL current = url;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = foldersPath.find('/', start);
    std::string part = foldersPath.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    RequestURL folder = appendPath(current, part);
    auto made = makeCollection(folder, part, user, pass);
    if (!made || *made == Folders::NoAnswer) return made;
    logger::LogOutput("Создали папку: " + part, logPrefix);
    current = folder;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return Folders::Made;
}

}  // namespace nextcloud
