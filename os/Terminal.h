#pragma once

namespace os {

// What the process's standard streams are connected to.
class Terminal {
public:
    // True when standard error is a terminal, where progress may be drawn.
    static bool StandardErrorIsTerminal();

    // Puts /dev/null, opened read-only, on standard input, output or error where they are closed,
    // so that no file the program opens later takes their number (and receives its messages),
    // while writes there still fail (EBADF) and are reported.
    static void GuardStandardStreams();
};

}  // namespace os
