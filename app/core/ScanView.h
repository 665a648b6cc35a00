#pragma once

#include "recovery/ScanRow.h"

#include <chrono>
#include <string>

namespace app {

// What a scan asks of the window it runs in.
class ScanView {
public:
    virtual ~ScanView() = default;

    // Appends a listed file's row at `position`; `toolTip` says its size, folder and state.
    virtual void AddRow(int position, const recovery::ScanRow& row, const std::string& toolTip) = 0;
    // The Total Files count.
    virtual void ShowTotal(int found) = 0;
    // The progress bar's position, 1 to 10.
    virtual void SetProgressPos(int position) = 0;
    // Paints at once what changed since the last paint.
    virtual void PaintPending() = 0;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
    // Dispatches the input waiting; 0 once the window was closed or a quit message taken.
    virtual int PumpPendingMessages() = 0;
    // A message box with OK.
    virtual void Message(const std::string& text) = 0;
};

}  // namespace app
