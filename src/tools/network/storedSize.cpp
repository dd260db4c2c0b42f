/*
 * Asks a WebDAV server what it stores at an address and compares the stored size with that of the
 * uploaded file. CheckStoredSize calls StoredSizeByURL, which calls PropertiesByURL; that one
 * repeats propfindOnce under the retry policy, and each 207 answer is parsed by PropertiesOf. A
 * missing resource is an empty optional up to PropertiesByURL and becomes an error in
 * StoredSizeByURL, where a size is required. The parsing functions need no network and can be used
 * alone on a multistatus text.
 */
#include "tools/network/storedSize.hpp"

#include <charconv>
#include <pugixml.hpp>
#include <utility>

#include "base/text.hpp"
#include "lib/transfer/http.hpp"

namespace network {

namespace {

constexpr std::string_view kDav = "DAV:";
// Names the three properties PropertiesOf reads; one more has to be added in both places.
constexpr const char* kPropfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:getcontentlength/><d:getetag/><d:getlastmodified/></d:prop>"
    "</d:propfind>\n";

// The namespace an element's prefix stands for, from the xmlns attributes
// of the element and the elements around it.
std::string_view namespaceOf(const pugi::xml_node& element) {
  std::string_view name = element.name();
  std::size_t colon = name.find(':');
  // "d:prop" leads to the attribute "xmlns:d", a plain "prop" to "xmlns".
  std::string attribute = colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(name.substr(0, colon));
  // Goes from the element outwards, so the nearest declaration wins, as XML namespaces require.
  // The returned view points into the document and must not outlive it.
  for (pugi::xml_node node = element; node; node = node.parent()) {
    if (pugi::xml_attribute declared = node.attribute(attribute.c_str())) return declared.value();
  }
  return {};
}

// pugixml does not resolve namespaces, and each server picks its own prefix: "D:prop", "lp1:prop"
// and a "prop" under a default xmlns may all be the same element. Hence the local name and the
// namespace are compared, never the name as written.
bool isDav(const pugi::xml_node& node, std::string_view localName) {
  if (node.type() != pugi::node_element) return false;
  std::string_view name = node.name();
  std::size_t colon = name.find(':');
  std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
  return local == localName && namespaceOf(node) == kDav;
}

// Looks at direct children only. When none fits it returns a null node, which pugixml lets callers
// search and read as empty text, so lookups can be chained without checks.
pugi::xml_node davChild(const pugi::xml_node& parent, std::string_view localName) {
  for (pugi::xml_node node : parent.children()) {
    if (isDav(node, localName)) return node;
  }
  return {};
}

// "HTTP/1.1 200 OK" -> 200.
bool statusIsOk(std::string_view statusLine) {
  // Kept as a string: TrimSpace returns a new one, which a view would outlive.
  const std::string text = base::TrimSpace(statusLine);
  // What follows the first blank must begin with 200. A missing status element arrives as empty
  // text, has no blank and so is not OK.
  std::size_t blank = text.find(' ');
  return blank != std::string::npos && text.substr(blank + 1).starts_with("200");
}

base::Result<std::int64_t> wholeNumber(std::string_view text) {
  std::string trimmed = base::TrimSpace(text);
  std::int64_t value = -1;
  auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  // The whole text has to be one number that fits 64 signed bits: "12a" stops before its end, "-5"
  // is negative, and 9223372036854775808 is out of range. Zero is valid, the size of an empty
  // file.
  if (trimmed.empty() || error != std::errc() || end != trimmed.data() + trimmed.size() || value < 0) {
    return base::fail("недопустимый размер %q в ответе сервера", trimmed);
  }
  return value;
}

}  // namespace

// A property the server does not give stays unset and is no error; callers decide which ones they
// need. The values are copied out, since the document ends with this call.
base::Result<DavProperties> PropertiesOf(std::string_view multistatus) {
  pugi::xml_document document;
  if (multistatus.empty() || !document.load_buffer(multistatus.data(), multistatus.size())) {
    return base::fail("ответ сервера не XML");
  }
  pugi::xml_node root = document.document_element();
  // Well-formed XML is not enough: an XHTML page from a proxy, for instance, would load without
  // error too.
  if (!isDav(root, "multistatus")) return base::fail("ответ сервера не multistatus");
  DavProperties found;
  // Each property is taken from the first propstat with status 200 that
  // holds it; servers list the properties they lack under 404.
  for (pugi::xml_node response : root.children()) {
    if (!isDav(response, "response")) continue;
    for (pugi::xml_node propstat : response.children()) {
      if (!isDav(propstat, "propstat") || !statusIsOk(davChild(propstat, "status").text().as_string())) continue;
      pugi::xml_node prop = davChild(propstat, "prop");
      // A size once found is kept, also across several response elements. One that is not a valid
      // number fails the whole answer instead of passing for absent.
      if (pugi::xml_node length = davChild(prop, "getcontentlength"); length && !found.size) {
        auto size = wholeNumber(length.text().as_string());
        if (!size) return std::unexpected(size.error());
        found.size = *size;
      }
      // An empty etag counts as not found, so a later propstat may still supply it. Quotes and a
      // W/ mark stay part of the value.
      if (pugi::xml_node etag = davChild(prop, "getetag"); etag && found.etag.empty()) {
        found.etag = base::TrimSpace(etag.text().as_string());
      }
      if (pugi::xml_node modified = davChild(prop, "getlastmodified"); modified && found.lastModified.empty()) {
        found.lastModified = base::TrimSpace(modified.text().as_string());
      }
    }
  }
  return found;
}

base::Result<std::int64_t> ContentLengthOf(std::string_view multistatus) {
  auto properties = PropertiesOf(multistatus);
  if (!properties) return std::unexpected(properties.error());
  if (!properties->size) return base::fail("в ответе сервера нет размера файла (getcontentlength)");
  return *properties->size;
}

namespace {

// One PROPFIND. A failure worth another try (no answer, a server or
// gateway that is down) sets transient and the server's Retry-After.
base::Result<std::optional<DavProperties>> propfindOnce(const RequestURL& url, const std::string& user,
                                                        const std::string& pass, long stallSeconds, bool& transient,
                                                        std::optional<transfer::Milliseconds>& retryAfter) {
  // Stays false for each failure not judged below, such as a body that cannot be parsed, so those
  // are not tried again.
  transient = false;
  transfer::http::Request request;
  request.method = "PROPFIND";
  request.url = url.wire;
  // Depth 0 asks about the resource itself and not about what a folder contains.
  request.headers = {"Depth: 0", "Content-Type: application/xml; charset=utf-8", "Expect:"};
  request.basicAuth = transfer::http::BasicAuth{user, pass};
  // A redirect comes back as the answer itself and is reported as an error below, so the
  // properties cannot be those of another address.
  request.followRedirects = false;
  request.body = std::string(kPropfindBody);
  request.stallSeconds = stallSeconds;
  auto answer = transfer::http::perform(request);
  if (!answer) return std::unexpected(answer.error());
  long code = answer->status;
  retryAfter = answer->retryAfter;
  // Without a status (code 0) the transfer's own verdict decides on another try; with one, the
  // status does.
  if (answer->failure) {
    // An answer cut for its length is not asked for again.
    transient = answer->bodyCut ? false
                : code == 0     ? answer->failure->transient
                                : transfer::IsTransientStatus(code);
    return base::fail(transfer::http::requestError("Propfind", url.shown, *answer));
  }
  if (auto redirect = transfer::http::redirectAnswer(*answer)) return base::fail(*redirect);
  // Absence is a successful answer here, an empty optional, which also keeps it from being tried
  // again.
  if (code == 404) return std::optional<DavProperties>{};
  // Only 207 carries a multistatus body, so even a plain 200 is an error.
  if (code != 207) {
    transient = transfer::IsTransientStatus(code);
    return base::fail("сервер ответил на PROPFIND кодом %d", code);
  }
  auto properties = PropertiesOf(answer->body);
  if (!properties) return std::unexpected(properties.error());
  return std::optional<DavProperties>{std::move(*properties)};
}

}  // namespace

base::Result<std::optional<DavProperties>> PropertiesByURL(const RequestURL& url, const std::string& user,
                                                           const std::string& pass, long stallSeconds,
                                                           const UploadRetries& retries) {
  // Each attempt overwrites this through the lambda, so after the loop it holds the outcome of the
  // last one.
  base::Result<std::optional<DavProperties>> found = std::optional<DavProperties>{};
  transfer::Tried tried = transfer::TryWithRetries(
      retries.policy, nullptr,
      [&](int) {
        // Both start afresh for each attempt, so a wait asked for by an earlier answer cannot
        // carry over to the next.
        bool transient = false;
        std::optional<transfer::Milliseconds> retryAfter;
        found = propfindOnce(url, user, pass, stallSeconds, transient, retryAfter);
        if (found) return transfer::Try{};
        return transfer::Try{found.error(), transient, false, retryAfter};
      },
      retries.outage, "запрос PROPFIND");
  // The number of tries is added to the text only when tellsTries says so; otherwise the last
  // error goes back unchanged.
  if (tried.error && tried.tellsTries()) {
    return base::fail(base::Error::wrap(*tried.error, "%w (%s)", transfer::TriesText(tried)));
  }
  return found;
}

base::Result<std::int64_t> StoredSizeByURL(const RequestURL& url, const std::string& user, const std::string& pass,
                                           const UploadRetries& retries) {
  auto properties = PropertiesByURL(url, user, pass, 0, retries);
  if (!properties) return std::unexpected(properties.error());
  // The outer optional tells whether the resource exists, the inner one whether its size was
  // given, so each case has its own message.
  if (!*properties) return base::fail("сервер ответил на PROPFIND кодом 404");
  if (!(*properties)->size) return base::fail("в ответе сервера нет размера файла (getcontentlength)");
  return *(*properties)->size;
}

base::Status CheckStoredSize(const transfer::SourceFile& source, const RequestURL& link, const std::string& user,
                             const std::string& pass, const UploadRetries& retries) {
  auto stored = StoredSizeByURL(link, user, pass, retries);
  // A size that could not be learned fails the check just as a wrong one does, but with the cause
  // wrapped in.
  if (!stored) {
    return base::fail(base::Error::wrap(
        stored.error(), "не удалось проверить размер файла %s на сервере по адресу %s: %w", source.path, link.shown));
  }
  // Compares with the size held in source.opened, without looking at the file again. If that is
  // 1000 and the server reports 400, the error names both numbers. Equal sizes pass; the contents
  // are not compared.
  if (*stored != source.opened.size) {
    return base::fail("сервер хранит по адресу %s %d байт вместо %d, отправленных из файла %s", link.shown, *stored,
                      source.opened.size, source.path);
  }
  return {};
}

}  // namespace network
