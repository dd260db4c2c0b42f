#pragma once
// Errors as values. An Error is one sentence of a chain: its own text with the
// text of its cause spliced in where the format said %w. text() gives the whole
// chain, outermost first, exactly as it is logged.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/format.hpp"

namespace base {

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : before_(std::move(text)) {}

  // The full text of the chain.
  [[nodiscard]] std::string text() const;
  // The wrapped cause, or nullptr for the innermost error.
  [[nodiscard]] const Error* cause() const { return cause_.get(); }

  // Builds an error from a format with %s/%d/%q placeholders and no cause.
  template <typename... Args>
  static Error make(std::string_view format, const Args&... args) {
    return Error(base::format(format, args...));
  }

  // Builds an error whose format holds exactly one %w for the cause.
  template <typename... Args>
  static Error wrap(Error cause, std::string_view format, const Args&... args) {
    Error e;
    std::size_t at = 0;
    std::string text = base::formatArgs(format, std::vector<FormatArg>{FormatArg(args)...}, &at);
    if (at == std::string::npos) at = text.size();
    e.before_ = text.substr(0, at);
    e.after_ = text.substr(at);
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

 private:
  std::string before_;
  std::string after_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Shorthand for returning an error from a function that gives Result<T>.
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

template <typename... Args>
std::unexpected<Error> fail(std::string_view format, const Args&... args) {
  return std::unexpected<Error>(Error::make(format, args...));
}

}  // namespace base
