#pragma once

#include <QApplication>

// The application: shows the main dialog modally and ends when it closes. Command-line
// arguments name image files to offer after the machine's drives.
class CRecoverApp : public QApplication {
    Q_OBJECT
public:
    CRecoverApp(int& argc, char** argv);

    // Runs the dialog; always false, so nothing further runs after it.
    bool InitInstance();

    // 0, or 1 when a first-show check closed the window, 2 for bad arguments.
    int ExitCode() const { return exitCode_; }

private:
    int exitCode_ = 0;
};
