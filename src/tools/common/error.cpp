/*
 * Builds an error's message by placing its cause's text between its own two parts.
 */
#include "tools/common/error.hpp"

namespace common {

std::string Error::text() const {
  if (!cause_) return before_ + after_;
  return before_ + cause_->text() + after_;
}

}  // namespace common
