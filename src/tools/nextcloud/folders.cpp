#include <curl/curl.h>

#include "lib/transfer/curl.hpp"
#include "lib/transfer/http.hpp"
#include "lib/transfer/urls.hpp"
#include "tools/logger/logger.hpp"
#include "tools/nextcloud/nextcloud.hpp"

namespace nextcloud {

namespace {

bool folderPresent(long code) { return code == 200 || code == 201 || code == 204 || code == 405; }

// One MKCOL: no body, only the OCS-APIRequest header besides the
// authentication. A redirect is an answer refusing the folder, never
// followed (a proxy's login page is no folder).
base::Status makeCollection(const network::RequestURL& folder, const std::string& part, const std::string& user,
                            const std::string& pass) {
  transfer::http::Request request;
  if (auto prepared = transfer::http::prepare(request, folder.wire); !prepared) return prepared;
  CURL* h = request.handle.get();
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "MKCOL");
  if (auto set = transfer::http::setHeaders(request, {"OCS-APIRequest: true", "Accept:"}); !set) return set;
  transfer::http::setBasicAuth(request, user, pass);
  transfer::http::noRedirects(request);
  transfer::http::collectBody(request);
  CURLcode rc = curl_easy_perform(h);
  long code = transfer::http::status(request);
  if (auto redirect = transfer::http::redirectAnswer(request)) {
    logger::Fatal(base::format("Ошибка создания папки %s: %s", part, redirect->text()), logPrefix);
  }
  if (rc != CURLE_OK) {
    auto failure = transfer::http::requestError("Mkcol", folder.shown, request, rc);
    if (code < 200) return base::fail(failure);
    if (!folderPresent(code))
      logger::Fatal(base::format("Ошибка обработки ответа сервера: %s", failure.text()), logPrefix);
  }
  if (!folderPresent(code)) {
    logger::Fatal(base::format("Ошибка создания папки %s\nОтвет сервера:\n%s", part, request.body), logPrefix);
  }
  return {};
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
