#pragma once
// One PROPFIND: the properties a WebDAV server states for a resource (and,
// at depth 1, for its members), asked for by name, with basic
// authentication, on top of transfer::http. What the answer means for the
// request is the caller's to judge: failures of the transfer, statuses other
// than 207, Retry-After and the rest stay in the answer.
//
//   webdav::Query query{url.wire, {user, pass}, webdav::Depth::Zero, {{"DAV:", "getetag"}}};
//   auto reply = webdav::propfind(query);
//   if (reply && reply->multistatus) ... reply->multistatus->responses ...

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "lib/transfer/http.hpp"
#include "lib/webdav/multistatus.hpp"

namespace webdav {

// How far the answer reaches: the resource alone, or its members too.
enum class Depth { Zero, One };

struct Query {
  std::string url;  // the wire form
  transfer::http::BasicAuth credentials;
  Depth depth = Depth::Zero;
  std::vector<Name> properties;  // none: every property the server keeps (allprop)
  long stallSeconds = 0;         // above 0: the stall limit in place of the usual one
};

struct Reply {
  transfer::http::Answer answer;
  std::optional<Multistatus> multistatus;  // the body of a 207 answer whose transfer ended well
};

// The request body asking for the properties, each under a prefix declared
// on its root ("d" for DAV:, "p1", "p2", ... for the others in the order
// they first come); local names are taken to be XML names.
std::string propfindBody(const std::vector<Name>& properties);

// The request a query is: its Depth, an XML body of its own, basic
// authentication, no Expect round trip, and a redirect taken as the answer,
// never followed (a login page is no resource).
transfer::http::Request propfindRequest(const Query& query);

// Sends the query. An error when nothing was sent, or when a 207 answer is
// no multistatus; otherwise the answer, and the multistatus it carries.
[[nodiscard]] base::Result<Reply> propfind(const Query& query);

}  // namespace webdav
