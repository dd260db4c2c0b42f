// The YAML configuration reader on arbitrary documents: every document either
// decodes into the record or gives an error value, and never throws.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto conf = config::ParseAllConf(text, "fuzz.yaml");
  if (!conf && conf.error().text().empty()) __builtin_trap();
  return 0;
}
