#include "base/error.hpp"

namespace base {

std::string Error::text() const {
  if (!cause_) return before_ + after_;
  return before_ + cause_->text() + after_;
}

}  // namespace base
