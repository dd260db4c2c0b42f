// The HTTP transfer's handling of addresses a person or a server hands over:
// the file name taken from a download address, the wire form of an address
// and the form the logs show (its password hidden),
// percent-decoding, and the size texts of the progress displays, which show
// sizes a server states.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/format.hpp"
#include "base/text.hpp"
#include "lib/transfer/urls.hpp"
#include "tools/nextcloud/byURL.hpp"
#include "tools/progress/downloadProgress.hpp"
#include "tools/progress/progress.hpp"

namespace {

bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Where the part after "scheme://host" starts: the scheme and host are kept
// as written (the request's parser judges them), the rest is escaped.
std::size_t afterAuthority(const std::string& url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return 0;
  std::size_t end = url.find_first_of("/?#", scheme + 3);
  return end == std::string::npos ? url.size() : end;
}

// After the host, the wire form holds no blank, control character or
// non-ASCII byte, and every "%" starts an escape.
void checkWireForm(const std::string& url, const std::string& wire) {
  std::size_t start = afterAuthority(url);
  if (wire.compare(0, start, url, 0, start) != 0) __builtin_trap();
  for (std::size_t i = start; i < wire.size(); ++i) {
    auto c = static_cast<unsigned char>(wire[i]);
    if (c <= 0x20 || c >= 0x7f) __builtin_trap();
    if (c == '%' && (i + 2 >= wire.size() || !hexDigit(wire[i + 1]) || !hexDigit(wire[i + 2]))) __builtin_trap();
  }
}

void checkAddress(const std::string& url) {
  nextcloud::RequestURL written = nextcloud::AsWritten(url);
  // The logs show the address as written, its password hidden; hiding
  // again changes nothing.
  if (written.shown != base::HideURLPassword(url)) __builtin_trap();
  if (base::HideURLPasswords(written.shown) != written.shown) __builtin_trap();
  checkWireForm(url, written.wire);
  (void)nextcloud::GetFilenameFromURL(url);
  (void)transfer::urls::EscapedPath(written.wire);
  std::string segment = transfer::urls::EscapePathSegment(url);
  if (segment.find('/') != std::string::npos) __builtin_trap();
  auto back = transfer::urls::Unescape(segment);
  if (!back || *back != url) __builtin_trap();
  (void)transfer::urls::Unescape(url);
  (void)base::quote(url);
}

void checkSizes(FuzzedDataProvider& input) {
  auto current = input.ConsumeIntegral<std::int64_t>();
  auto total = input.ConsumeIntegral<std::int64_t>();
  double seconds = input.ConsumeFloatingPoint<double>();
  (void)progress::SizeText(current);
  (void)progress::BarSizeText(total);
  (void)progress::ProgressText(current, total);
  (void)progress::BarLine(current, total, input.ConsumeBool(), seconds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  checkSizes(input);
  std::string url = input.ConsumeRemainingBytesAsString();
  checkAddress(url);
  return 0;
}
