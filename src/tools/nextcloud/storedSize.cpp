#include "tools/nextcloud/storedSize.hpp"

#include <charconv>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "lib/transfer/http.hpp"
#include "lib/webdav/propfind.hpp"

namespace nextcloud {

namespace {

// What the stored-size check and the wait for a joined file ask of a file.
const std::vector<webdav::Name>& askedProperties() {
  static const std::vector<webdav::Name> asked = {{std::string(webdav::kDav), "getcontentlength"},
                                                  {std::string(webdav::kDav), "getetag"},
                                                  {std::string(webdav::kDav), "getlastmodified"}};
  return asked;
}

base::Result<std::int64_t> wholeNumber(std::string_view text) {
  std::string trimmed = base::TrimSpace(text);
  std::int64_t value = -1;
  auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  if (trimmed.empty() || error != std::errc() || end != trimmed.data() + trimmed.size() || value < 0) {
    return base::fail("недопустимый размер %q в ответе сервера", trimmed);
  }
  return value;
}

// Each property is taken from the first propstat with status 200 that
// holds it; servers list the properties they lack under 404.
base::Result<DavProperties> propertiesIn(const webdav::Multistatus& multistatus) {
  DavProperties found;
  for (const webdav::Response& response : multistatus.responses) {
    for (const webdav::Property& property : response.properties) {
      if (property.name.space != webdav::kDav) continue;
      if (property.name.local == "getcontentlength" && !found.size) {
        auto size = wholeNumber(property.text);
        if (!size) return std::unexpected(size.error());
        found.size = *size;
      } else if (property.name.local == "getetag" && found.etag.empty()) {
        found.etag = property.text;
      } else if (property.name.local == "getlastmodified" && found.lastModified.empty()) {
        found.lastModified = property.text;
      }
    }
  }
  return found;
}

}  // namespace

base::Result<DavProperties> PropertiesOf(std::string_view multistatus) {
  auto parsed = webdav::parseMultistatus(multistatus);
  if (!parsed) return std::unexpected(parsed.error());
  return propertiesIn(*parsed);
}

namespace {

// One PROPFIND. A failure worth another try (no answer, a server or
// gateway that is down) sets transient and the server's Retry-After.
base::Result<std::optional<DavProperties>> propfindOnce(const RequestURL& url, const std::string& user,
                                                        const std::string& pass, long stallSeconds, bool& transient,
                                                        std::optional<transfer::Milliseconds>& retryAfter) {
  transient = false;
  auto reply = webdav::propfind({url.wire, {user, pass}, webdav::Depth::Zero, askedProperties(), stallSeconds});
  if (!reply) return std::unexpected(reply.error());
  const transfer::http::Answer& answer = reply->answer;
  long code = answer.status;
  retryAfter = answer.retryAfter;
  if (answer.failure) {
    // An answer cut for its length is not asked for again.
    transient = answer.bodyCut ? false : code == 0 ? answer.failure->transient : transfer::IsTransientStatus(code);
    return base::fail(transfer::http::requestError("Propfind", url.shown, answer));
  }
  if (auto redirect = transfer::http::redirectAnswer(answer)) return base::fail(*redirect);
  if (code == 404) return std::optional<DavProperties>{};
  if (code != 207) {
    transient = transfer::IsTransientStatus(code);
    return base::fail("сервер ответил на PROPFIND кодом %d", code);
  }
  auto properties = propertiesIn(*reply->multistatus);
  if (!properties) return std::unexpected(properties.error());
  return std::optional<DavProperties>{std::move(*properties)};
}

}  // namespace

base::Result<std::optional<DavProperties>> PropertiesByURL(const RequestURL& url, const std::string& user,
                                                           const std::string& pass, long stallSeconds,
                                                           const UploadRetries& retries) {
  base::Result<std::optional<DavProperties>> found = std::optional<DavProperties>{};
  transfer::Tried tried = transfer::TryWithRetries(
      retries.policy, nullptr,
      [&](int) {
        bool transient = false;
        std::optional<transfer::Milliseconds> retryAfter;
        found = propfindOnce(url, user, pass, stallSeconds, transient, retryAfter);
        if (found) return transfer::Try{};
        return transfer::Try{found.error(), transient, false, retryAfter};
      },
      retries.outage, "запрос PROPFIND");
  if (tried.error && tried.tellsTries()) {
    return base::fail(base::Error::wrap(*tried.error, "%w (%s)", transfer::TriesText(tried)));
  }
  return found;
}

base::Result<std::int64_t> StoredSizeByURL(const RequestURL& url, const std::string& user, const std::string& pass,
                                           const UploadRetries& retries) {
  auto properties = PropertiesByURL(url, user, pass, 0, retries);
  if (!properties) return std::unexpected(properties.error());
  if (!*properties) return base::fail("сервер ответил на PROPFIND кодом 404");
  if (!(*properties)->size) return base::fail("в ответе сервера нет размера файла (getcontentlength)");
  return *(*properties)->size;
}

base::Status CheckStoredSize(const transfer::SourceFile& source, const RequestURL& link, const std::string& user,
                             const std::string& pass, const UploadRetries& retries) {
  auto stored = StoredSizeByURL(link, user, pass, retries);
  if (!stored) {
    return base::fail(base::Error::wrap(
        stored.error(), "не удалось проверить размер файла %s на сервере по адресу %s: %w", source.path, link.shown));
  }
  if (*stored != source.opened.size) {
    return base::fail("сервер хранит по адресу %s %d байт вместо %d, отправленных из файла %s", link.shown, *stored,
                      source.opened.size, source.path);
  }
  return {};
}

}  // namespace nextcloud
