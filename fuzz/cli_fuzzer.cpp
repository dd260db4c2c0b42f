// The command-line parser on arbitrary argument lists: the input is split at
// NUL bytes into the arguments (the way the operating system hands them over,
// which can never hold a NUL itself).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "tools/cli/cli.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  if (size == 0) args.clear();
  config::GlobalConf conf;
  cli::ParseOutcome outcome = cli::parse(args, "tavrel", conf);
  // Every outcome must carry what its caller prints.
  if (outcome.action == cli::ParseOutcome::Action::Fail && outcome.text.empty()) __builtin_trap();
  if (outcome.action == cli::ParseOutcome::Action::Help && outcome.text.empty()) __builtin_trap();
  return 0;
}
