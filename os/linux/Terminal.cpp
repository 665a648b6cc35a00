/*
 * Tells whether standard error is a terminal, and fills closed standard descriptors with
 * /dev/null, lowest first, so that a file opened later does not land on one of them.
 */
#include "os/Terminal.h"

#include <fcntl.h>
#include <unistd.h>

namespace os {

bool Terminal::StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void Terminal::GuardStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        const int null = ::open("/dev/null", O_RDONLY);  // the lowest free number: fd itself
        if (null >= 0 && null != fd) ::close(null);
    }
}

}  // namespace os
