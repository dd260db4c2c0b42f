#include "tools/progress/outage.hpp"

#include "base/format.hpp"
#include "tools/logger/logger.hpp"

namespace progress {

transfer::OutageNotice OutageNotice(UploadProgress* progress, const std::string& prefix) {
  return [progress, prefix](const std::string& what, transfer::Milliseconds wait) {
    // Whole seconds, rounded up: a wait of 0.3 s is "1 с", never "0 с".
    const std::int64_t seconds = (wait.count() + 999) / 1000;
    if (progress != nullptr) progress->interrupt();
    logger::LogOutput(base::format("Сервер недоступен, повторяем %s через %d с", what, seconds), prefix);
  };
}

}  // namespace progress
