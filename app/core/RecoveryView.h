#pragma once

#include <chrono>

namespace app {

// What a recovery asks of the window it runs in.
class RecoveryView {
public:
    virtual ~RecoveryView() = default;

    // The progress bar's position, 1 to 10.
    virtual void SetProgressPos(int position) = 0;
    // Paints at once what changed since the last paint.
    virtual void PaintPending() = 0;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
    // Paints what changed and answers the input waiting; false once the user asked to stop.
    virtual bool RecoveryGoesOn() = 0;
};

}  // namespace app
