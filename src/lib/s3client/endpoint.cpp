#include "lib/s3client/endpoint.hpp"

#include <algorithm>
#include <charconv>

#include "base/text.hpp"
#include "lib/s3client/uri.hpp"

namespace s3client {

namespace {

constexpr std::string_view kShape = "ожидается имя сервера и, при необходимости, порт, например s3.example.ru:9000";

bool isHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool isIpv6Char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Returns the bare error side, so that it converts to both Result<int> and Result<Endpoint>.
std::unexpected<base::Error> refuse(std::string_view text, std::string_view what) {
  // An address refused for its user part may carry a password: it is hidden.
  return base::fail("Адрес S3 %q не подходит: %s; %s", base::HideURLPassword(text), what, kShape);
}

base::Result<int> parsePort(std::string_view original, std::string_view digits) {
  int port = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  bool allDigits =
      !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!allDigits || error != std::errc() || end != digits.data() + digits.size() || port < 1 || port > 65535) {
    return refuse(original, "порт должен быть числом от 1 до 65535");
  }
  return port;
}

}  // namespace

base::Result<Endpoint> ParseEndpoint(std::string_view text) {
  if (text.empty()) return refuse(text, "адрес пуст");
  if (text.find("://") != std::string_view::npos)
    return refuse(text, "схема (https://) не указывается, соединение всегда идёт по HTTPS");
  if (text.find_first_of("/\\") != std::string_view::npos) return refuse(text, "путь в адресе не допускается");
  if (text.find_first_of("?#") != std::string_view::npos)
    return refuse(text, "параметры запроса в адресе не допускаются");
  if (text.find('@') != std::string_view::npos) return refuse(text, "имя пользователя в адресе не допускается");

  Endpoint endpoint;
  std::string_view rest;
  if (text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos || close < 3) return refuse(text, "неверный адрес IPv6");
    std::string_view inside = text.substr(1, close - 1);
    if (!std::all_of(inside.begin(), inside.end(), isIpv6Char)) return refuse(text, "неверный адрес IPv6");
    endpoint.host = std::string(text.substr(0, close + 1));
    rest = text.substr(close + 1);
  } else {
    std::size_t colon = text.find(':');
    endpoint.host = std::string(text.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    if (endpoint.host.empty()) return refuse(text, "не указано имя сервера");
    if (!std::all_of(endpoint.host.begin(), endpoint.host.end(), isHostChar)) {
      return refuse(text, "имя сервера содержит недопустимые знаки");
    }
  }
  if (!rest.empty()) {
    if (rest.front() != ':') return refuse(text, "после адреса IPv6 может стоять только порт");
    auto port = parsePort(text, rest.substr(1));
    if (!port) return std::unexpected(port.error());
    endpoint.port = *port;
  }
  return endpoint;
}

bool isAmazonHost(std::string_view host) {
  std::string lower(host);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower == "amazonaws.com" || endsWith(lower, ".amazonaws.com") || endsWith(lower, ".amazonaws.com.cn");
}

bool isVirtualHostable(std::string_view bucket) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(bucket.front()) || !alnum(bucket.back())) return false;
  return std::all_of(bucket.begin(), bucket.end(), [&](char c) { return alnum(c) || c == '-'; });
}

Location locate(const Endpoint& endpoint, std::string_view bucket, std::string_view key) {
  // Built by appending: g++ 12 at -O2 warns falsely (-Wrestrict) on "literal" + string.
  std::string hostPort = endpoint.host;
  // Port 0 is left out, so the header and the URL carry no port.
  if (endpoint.port > 0) hostPort.append(":").append(std::to_string(endpoint.port));
  std::string path = "/";
  // Bucket "photos" and key "cat" on s3.amazonaws.com give photos.s3.amazonaws.com and "/cat"; on
  // any other host they give that host and "/photos/cat".
  if (isAmazonHost(endpoint.host) && isVirtualHostable(bucket)) {
    path.append(encodeObjectKey(key));
    return Location{std::string(bucket).append(".").append(hostPort), path};
  }
  path.append(uriEncode(bucket));
  if (!key.empty()) path.append("/").append(encodeObjectKey(key));
  return Location{hostPort, path};
}

std::string urlOf(const Location& location) { return "https://" + location.hostHeader + location.path; }

}  // namespace s3client
