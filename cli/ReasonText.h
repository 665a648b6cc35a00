#pragma once

#include "recovery/Reason.h"

#include <string>

namespace cli {

// The command line's English wording of why a file could not be recovered; `error` is the errno
// that goes with CreateFailed and WriteFailed.
std::string ReasonText(recovery::Reason reason, int error = 0);

}  // namespace cli
