#include "lib/webdav/propfind.hpp"

#include <algorithm>
#include <utility>

#include "base/format.hpp"

namespace webdav {

namespace {

constexpr std::string_view kDavPrefix = "d";

std::string escapedAttribute(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

const char* depthHeader(Depth depth) { return depth == Depth::One ? "Depth: 1" : "Depth: 0"; }

}  // namespace

std::string propfindBody(const std::vector<Name>& properties) {
  std::vector<std::string> spaces;  // the other namespaces, p1 for the first
  std::string declarations;
  std::string asked;
  for (const Name& name : properties) {
    std::string prefix(kDavPrefix);
    if (name.space != kDav) {
      auto known = std::find(spaces.begin(), spaces.end(), name.space);
      if (known == spaces.end()) {
        spaces.push_back(name.space);
        known = spaces.end() - 1;
        declarations += base::format(" xmlns:p%d=\"%s\"", known - spaces.begin() + 1, escapedAttribute(name.space));
      }
      prefix = base::format("p%d", known - spaces.begin() + 1);
    }
    asked += base::format("<%s:%s/>", prefix, name.local);
  }
  std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:propfind xmlns:d=\"DAV:\"" + declarations + ">";
  body += properties.empty() ? "<d:allprop/>" : "<d:prop>" + asked + "</d:prop>";
  return body + "</d:propfind>\n";
}

transfer::http::Request propfindRequest(const Query& query) {
  transfer::http::Request request;
  request.method = "PROPFIND";
  request.url = query.url;
  request.headers = {depthHeader(query.depth), "Content-Type: application/xml; charset=utf-8", "Expect:"};
  request.basicAuth = query.credentials;
  request.followRedirects = false;
  request.body = propfindBody(query.properties);
  request.stallSeconds = query.stallSeconds;
  return request;
}

base::Result<Reply> propfind(const Query& query) {
  auto answer = transfer::http::perform(propfindRequest(query));
  if (!answer) return std::unexpected(answer.error());
  Reply reply{std::move(*answer), std::nullopt};
  if (reply.answer.failure || reply.answer.status != 207) return reply;
  auto parsed = parseMultistatus(reply.answer.body);
  if (!parsed) return std::unexpected(parsed.error());
  reply.multistatus = std::move(*parsed);
  return reply;
}

}  // namespace webdav
