/*
 * Asks isatty whether standard error is a terminal.
 */
#include "os/Terminal.h"

#include <unistd.h>

namespace os {

bool Terminal::StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace os
