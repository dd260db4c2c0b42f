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

// How the run reports an error that ends it. Nearly every one is an error
// line in the log; two failures, by the program's contract, leave the log
// files alone: a host name the system cannot tell (its reason alone on
// standard output) and an S3 store that fails (a dated line on standard
// error).
enum class Report { ErrorLine, StandardOutput, DatedStandardError };

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : before_(std::move(text)) {}

  // The full text of the chain.
  [[nodiscard]] std::string text() const;
  // The wrapped cause, or nullptr for the innermost error.
  [[nodiscard]] const Error* cause() const { return cause_.get(); }
  // How the run reports it; a wrapping error keeps its cause's way.
  [[nodiscard]] Report report() const { return report_; }
  // The same error, to be reported the given way.
  [[nodiscard]] Error reportedAs(Report report) const {
    Error e = *this;
    e.report_ = report;
    e.marked_ = true;
    return e;
  }
  // The text its report shows: the whole chain for an error line; for an
  // error that leaves the logs alone, the text of the error that was marked
  // so (reportedAs), without the sentences wrapped around it since, which
  // belong to an error line.
  [[nodiscard]] std::string reportedText() const;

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
    e.report_ = cause.report_;
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

 private:
  std::string before_;
  std::string after_;
  std::shared_ptr<const Error> cause_;
  Report report_ = Report::ErrorLine;
  bool marked_ = false;  // report_ was set on this error, not taken from its cause
};

// A value or the error that kept it from being made. Marked [[nodiscard]]:
// a call whose error nobody looks at does not compile (warnings are errors),
// and one that means to drop it says so with a cast to void.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};
using Status = Result<void>;

// Shorthand for returning an error from a function that gives Result<T>.
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

template <typename... Args>
std::unexpected<Error> fail(std::string_view format, const Args&... args) {
  return std::unexpected<Error>(Error::make(format, args...));
}

}  // namespace base
