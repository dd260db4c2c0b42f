/*
 * Both texts follow the cause chain recursively, and an error without a cause ends the descent.
 */
#include "base/error.hpp"

namespace base {

std::string Error::text() const {
  if (!cause_) return before_ + after_;
  return before_ + cause_->text() + after_;
}

std::string Error::reportedText() const {
  if (report_ == Report::ErrorLine || marked_ || !cause_) return text();
  return cause_->reportedText();
}

}  // namespace base
