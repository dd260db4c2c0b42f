#pragma once
// Addresses on the wire. Names of backup files and folders hold Cyrillic
// letters and blanks; requests carry them percent-encoded (RFC 3986) while
// the logs keep showing the text as it was written.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace transfer::urls {

// One path segment percent-encoded: everything but the unreserved
// characters, the sub-delimiters, ":" and "@" (so also "/", "?", "#", "%").
std::string EscapePathSegment(std::string_view segment);

// A path of segments percent-encoded as EscapePathSegment does, the "/"
// between them kept.
std::string EscapePath(std::string_view path);

// An address as a person writes it made fit for the wire: after the scheme
// and host, bytes that cannot stand in an address (blanks, non-ASCII bytes,
// control characters, a "%" not followed by two hex digits, ...) are
// percent-encoded; escapes already there are kept.
std::string EscapeURL(std::string_view url);

// The address without the user part of its authority ("user:password@"),
// for an address that travels inside a request rather than as its target:
// credentials go only in the Authorization header (RFC 9110 forbids them in
// an http(s) address sent in a field), never in one a server or a proxy may
// log or compare with its own name. Anything else stays byte for byte.
std::string WithoutUserPart(std::string_view url);

// Percent-decodes text; fails on a malformed escape.
base::Result<std::string> Unescape(std::string_view text);

// The path of an address as it stands in it (still encoded), after the
// address has been checked by the same parser the requests use. An error
// names the address with its password hidden.
base::Result<std::string> EscapedPath(const std::string& url);

// The scheme of an address as the requests' parser reads it, empty when it
// tells none; an error with the parser's own reason when it cannot take the
// address at all.
base::Result<std::string> Scheme(const std::string& url);

}  // namespace transfer::urls
