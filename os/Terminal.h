#pragma once

namespace os {

// What the process's standard streams are connected to.
class Terminal {
public:
    // True when standard error is a terminal, where progress may be drawn.
    static bool StandardErrorIsTerminal();
};

}  // namespace os
