#include "lib/transfer/urls.hpp"

#include <curl/curl.h>

#include <memory>

#include "base/text.hpp"
#include "lib/transfer/curl.hpp"

namespace transfer::urls {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool isSubDelimiter(unsigned char c) {
  return std::string_view("!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}

// Characters that may stand in an address outside the host part as they are.
bool isAllowedInAddress(unsigned char c) {
  return isUnreserved(c) || isSubDelimiter(c) ||
         std::string_view(":@/?#[]").find(static_cast<char>(c)) != std::string_view::npos;
}

// Gives -1 for a non-digit, since 0 is a valid value.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Both digits must lie inside the text, so "%4" at the end is no escape.
bool isEscapeAt(std::string_view text, std::size_t i) {
  return i + 2 < text.size() && text[i] == '%' && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0;
}

// Takes an unsigned byte so that the shift gives an index from 0 to 15: 0xD0 becomes "%D0".
void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

// Where the part after "scheme://host" starts, or 0 when there is no scheme.
std::size_t afterAuthority(std::string_view url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return 0;
  std::size_t end = url.find_first_of("/?#", scheme + 3);
  return end == std::string_view::npos ? url.size() : end;
}

// Everything but the unreserved characters, the sub-delimiters, ":", "@"
// and, when keepSlash, "/" percent-encoded.
std::string escapePathBytes(std::string_view text, bool keepSlash) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@' || (keepSlash && c == '/')) {
      out += ch;
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

}  // namespace

std::string EscapePathSegment(std::string_view segment) { return escapePathBytes(segment, false); }

std::string EscapePath(std::string_view path) { return escapePathBytes(path, true); }

std::string EscapeURL(std::string_view url) {
  std::size_t start = afterAuthority(url);
  // Scheme and host are copied untouched; without a scheme start is 0 and the whole text is
  // encoded.
  std::string out(url.substr(0, start));
  for (std::size_t i = start; i < url.size(); ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    // A kept escape passes its "%" here, and its two digits follow as unreserved characters.
    if (isAllowedInAddress(c) || isEscapeAt(url, i)) {
      out += url[i];
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string WithoutUserPart(std::string_view url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  std::size_t start = scheme + 3;
  std::size_t at = url.substr(start, afterAuthority(url) - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)).append(url.substr(start + at + 1));
}

base::Result<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "+" stays a plus; it is not read as a blank.
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (!isEscapeAt(text, i)) return base::fail("invalid URL escape %q", std::string(text.substr(i, 3)));
    out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
    // Skips the two digits; the loop itself steps over the "%".
    i += 2;
  }
  return out;
}

base::Result<std::string> EscapedPath(const std::string& url) {
  curl::globalInit();
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return base::fail("libcurl: cannot parse URLs");
  // Without this flag libcurl would resolve "/../" and "/./" segments, and the path would differ
  // from the written one.
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS); rc != CURLUE_OK) {
    return base::fail("parse %q: %s", base::HideURLPassword(url), curl_url_strerror(rc));
  }
  char* path = nullptr;
  // With no decode flag the escapes stay; an address without a path yields "/".
  if (CURLUcode rc = curl_url_get(handle.get(), CURLUPART_PATH, &path, 0); rc != CURLUE_OK) {
    return base::fail("parse %q: %s", base::HideURLPassword(url), curl_url_strerror(rc));
  }
  // The buffer belongs to libcurl, so it is copied before being released with curl_free.
  std::string text(path);
  curl_free(path);
  return text;
}

base::Result<std::string> Scheme(const std::string& url) {
  curl::globalInit();
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return base::fail("libcurl: cannot parse addresses");
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return base::fail("%s", curl_url_strerror(rc));
  }
  char* scheme = nullptr;
  CURLUcode rc = curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0);
  std::string text = rc == CURLUE_OK && scheme != nullptr ? scheme : "";
  curl_free(scheme);
  return text;
}

}  // namespace transfer::urls
