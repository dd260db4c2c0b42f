/*
 * Turns a request into the value of its Authorization header: the canonical text is hashed into
 * the string to sign, chained HMACs derive a key, and a last HMAC over that string is written in
 * hex. authorization runs these steps in order and hands a hashing failure straight back to its
 * caller. No state is kept between calls. The signing functions never read the clock: the moment
 * comes in as text, whose first eight characters serve as the date.
 */
#include "lib/s3client/sigv4.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include "base/text.hpp"
#include "platform/crypto.hpp"

namespace s3client {

namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
constexpr std::string_view kService = "s3";
constexpr std::string_view kTerminator = "aws4_request";

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  // Works on A to Z alone, so the result does not depend on the locale and other bytes pass
  // unchanged.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Trimmed, with every run of blanks inside reduced to one space.
std::string canonicalValue(std::string_view value) {
  std::string out;
  bool pendingBlank = false;
  for (char c : value) {
    if (isBlank(c)) {
      // Blanks before the first kept character are dropped here. Trailing ones vanish because the
      // space is written only when another character follows: "  a \t b " gives "a b".
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank) out += ' ';
    pendingBlank = false;
    out += c;
  }
  return out;
}

}  // namespace

CanonicalRequest canonicalRequest(const SigningInput& input) {
  std::map<std::string, std::string> headers;  // ordered by lower-case name
  for (const Header& header : input.headers) {
    std::string& value = headers[lowerAscii(header.name)];
    value += (value.empty() ? "" : ",") + canonicalValue(header.value);
  }
  std::string headerBlock;
  std::string signedHeaders;
  for (const auto& [name, value] : headers) {
    headerBlock += name + ":" + value + "\n";
    signedHeaders += (signedHeaders.empty() ? "" : ";") + name;
  }
  // headerBlock already ends in a newline, so the one added after it makes the empty line that
  // closes the headers in the canonical form.
  std::string text = input.method + "\n" + input.path + "\n" + input.query + "\n" + headerBlock + "\n" + signedHeaders +
                     "\n" + input.payloadHash;
  return CanonicalRequest{std::move(text), std::move(signedHeaders)};
}

std::string amzDate(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day stays between 0 and 24 hours even for a
  // moment before 1970, where truncation would make it negative.
  auto seconds = floor<std::chrono::seconds>(moment);
  auto day = floor<days>(seconds);
  year_month_day date{day};
  hh_mm_ss time{seconds - day};
  char text[32] = {};
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

std::string credentialScope(std::string_view amzDate, std::string_view region) {
  return std::string(amzDate.substr(0, 8)) + "/" + std::string(region) + "/" + std::string(kService) + "/" +
         std::string(kTerminator);
}

base::Result<std::string> stringToSign(std::string_view amzDate, std::string_view region,
                                       std::string_view canonicalText) {
  // The canonical text enters only as its digest, 64 hex digits on the last line.
  auto digest = platform::sha256(canonicalText);
  if (!digest) return std::unexpected(digest.error());
  return std::string(kAlgorithm) + "\n" + std::string(amzDate) + "\n" + credentialScope(amzDate, region) + "\n" +
         base::HexLower(*digest);
}

base::Result<std::string> signingKey(std::string_view secret, std::string_view date, std::string_view region) {
  std::string key = "AWS4" + std::string(secret);
  // Each HMAC's raw bytes become the key of the next, so the order of the parts matters. The date
  // must be the eight-digit day that also stands in the scope, "20130524" and not the full
  // timestamp.
  for (std::string_view part : {date, region, kService, kTerminator}) {
    auto next = platform::hmacSha256(key, part);
    if (!next) return std::unexpected(next.error());
    key = std::move(*next);
  }
  return key;
}

base::Result<std::string> authorization(const Credentials& credentials, std::string_view region,
                                        std::string_view amzDate, const SigningInput& input) {
  CanonicalRequest canonical = canonicalRequest(input);
  auto toSign = stringToSign(amzDate, region, canonical.text);
  if (!toSign) return std::unexpected(toSign.error());
  auto key = signingKey(credentials.SecretAccessKey, amzDate.substr(0, 8), region);
  if (!key) return std::unexpected(key.error());
  auto signature = platform::hmacSha256(*key, *toSign);
  if (!signature) return std::unexpected(signature.error());
  return std::string(kAlgorithm) + " Credential=" + credentials.AccessKeyId + "/" + credentialScope(amzDate, region) +
         ", SignedHeaders=" + canonical.signedHeaders + ", Signature=" + base::HexLower(*signature);
}

}  // namespace s3client
