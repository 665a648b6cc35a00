#pragma once

namespace os {

// Ctrl-C (SIGINT) and SIGTERM as a request that long work polls, so that it can stop at a point
// where nothing is left half done. A second signal ends the process the usual way.
class StopSignal {
public:
    // Installs the handlers; later calls do nothing.
    static void Install();
    // True once a signal came.
    static bool Requested();
    // The signal that came, or 0.
    static int Number();
};

}  // namespace os
