#pragma once
// The information line of an upload whose server has become unreachable:
// said once per outage, since an upload keeps trying for many minutes and a
// line per try would bury the log.

#include <string>

#include "lib/transfer/retry.hpp"
#include "tools/progress/progress.hpp"

namespace progress {

// "Сервер недоступен, повторяем <what> через <seconds> с", as an information
// line under the command's prefix; the progress line, when given, is ended
// first so that the line stands on its own on a console.
transfer::OutageNotice OutageNotice(UploadProgress* progress, const std::string& prefix);

}  // namespace progress
