#pragma once

#include <windows.h>

// The application on Windows: shows the main dialog modally and ends when it closes. Command-line
// arguments name image files to offer before the machine's drives.
class CRecoverApp {
public:
    explicit CRecoverApp(HINSTANCE instance) : instance_(instance) {}

    // Runs the dialog; always false, so nothing further runs after it.
    bool InitInstance();

    // 0, or 1 when a first-show check closed the window.
    int ExitCode() const { return exitCode_; }

private:
    HINSTANCE instance_;
    int exitCode_ = 0;
};
