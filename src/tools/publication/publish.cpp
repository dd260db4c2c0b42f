// The publication as a whole: which web server answers at the address, where
// webinst.exe is and whether it may be trusted, then the Apache or IIS branch.

#include <cctype>

#include "base/text.hpp"
#include "lib/transfer/http.hpp"
#include "tools/files/files.hpp"
#include "tools/logger/logger.hpp"
#include "tools/onecInstall/onecInstall.hpp"
#include "tools/processes/processes.hpp"
#include "tools/publication/publication.hpp"

namespace publication {

namespace {

// Keeps the first Server header of the last response (a redirect's headers
// are dropped when the next response begins).
struct ServerHeader {
  std::string value;
  bool seen = false;
};

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

void onHeader(ServerHeader& header, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    header = ServerHeader{};
  } else if (!header.seen && startsWithNoCase(line, "server:")) {
    header.value = base::TrimSpace(line.substr(7));
    header.seen = true;
  }
}

// One HEAD request; the Server header of the answer, empty when it has none.
base::Result<std::string> serverHeader(const std::string& serverUrl) {
  ServerHeader header;
  transfer::http::Request request;
  request.method = "HEAD";
  request.url = serverUrl;
  request.checkAddress = false;
  request.onHeaderLine = [&header](std::string_view line) { onHeader(header, line); };
  auto answer = transfer::http::perform(request);
  if (!answer) return std::unexpected(answer.error());
  if (answer->failure) return base::fail(base::Error(answer->failure->text));
  return header.value;
}

base::Result<std::string> webServerOf(const config::Publication& pub) {
  if (!pub.Webserver.empty()) {
    if (isSupportedWebServer(pub.Webserver)) return pub.Webserver;
    return base::fail("Неизвестный web сервер %q в параметре webserver. Возможные варианты: %s", pub.Webserver,
                      supportedWebServers);
  }
  auto detected = checkWebServer(pub.HostURL);
  if (!detected) return detected;
  logger::LogOutput("URL: " + base::HideURLPassword(pub.HostURL), logPrefix);
  logger::LogOutput("Предполагаемый webserver: " + *detected, logPrefix);
  return detected;
}

base::Result<std::string> webinstPath() {
  auto folder = onecInstall::Get1CFolder(logPrefix);
  if (!folder) return folder;
  std::string path = *folder + "\\webinst.exe";
  if (!files::PathExist(path))
    return base::fail("Программа для публикации не найдена по пути %s Проверьте установку", path);
  if (auto trusted = processes::RequireTrustedProgram(path); !trusted) return base::fail(trusted.error());
  logger::LogOutput("Путь до программы публикации 1С: " + path, logPrefix);
  return path;
}

}  // namespace

base::Result<std::string> checkWebServer(const std::string& serverUrl) {
  logger::LogOutput(base::format("Используемый адрес сервера %s", serverUrl), logPrefix);
  auto header = serverHeader(serverUrl);
  logger::LogOutput(base::format("Получили ответ сервера %s", serverUrl), logPrefix);
  if (!header) {
    logger::LogOutput(base::format("Ошибка %s", header.error().text()), logPrefix);
    return std::unexpected(base::Error::wrap(
        header.error(), "Возможно не найден или не запущен вэб сервер по адресу %s Ошибка: %w", serverUrl));
  }
  if (header->empty()) {
    return base::fail(
        "Сервер по адресу %s не сообщил заголовок Server, web сервер не определён. Укажите его в "
        "параметре webserver, возможные варианты: %s",
        serverUrl, supportedWebServers);
  }
  logger::LogOutput(base::format("По адресу %s используется web сервер %s", serverUrl, *header), logPrefix);
  std::string name = webServerName(*header);
  if (!isSupportedWebServer(name)) {
    return base::fail(
        "Web сервер %q по адресу %s не поддерживается. Поддерживаются: %s (можно указать в параметре "
        "webserver)",
        *header, serverUrl, supportedWebServers);
  }
  return name;
}

base::Status WindowsPub(const config::Publication& pub) {
  auto webServer = webServerOf(pub);
  if (!webServer) return std::unexpected(webServer.error());
  std::string conString = connectionString(connectionHost(pub.HostURL), pub.ClusterPort, pub.Db);
  auto webinst = webinstPath();
  if (!webinst) return std::unexpected(webinst.error());
  if (*webServer == "iis") return publishIIS(pub, *webServer, conString, *webinst);
  return publishApache(pub, *webServer, conString, *webinst);
}

}  // namespace publication
