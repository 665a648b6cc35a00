#pragma once

#include <QString>

#include <chrono>

class QWidget;

namespace app {

// What the main dialog asks of the desktop and the system besides its own controls: message
// boxes, the save dialog, the rights test and the scan's pause. Tests put a scripted one in.
class DialogServices {
public:
    virtual ~DialogServices() = default;

    // A message box owned by `owner`: no icon, caption "Vantreo", OK only or OK and Cancel
    // (Cancel the default). True when the user answered OK.
    virtual bool MessageBox(QWidget* owner, const QString& text, bool withCancel) = 0;

    // The standard error display for an exception the handlers caught.
    virtual void ReportError(QWidget* owner, const QString& text) = 0;

    // The save dialog: false when the user did not confirm; else *path is the chosen path.
    virtual bool GetSaveFileName(QWidget* owner, const QString& title, const QString& initialName, QString* path) = 0;

    // Whether the process may read the raw devices.
    virtual bool IsUserAdmin() = 0;

    // The pause after each record that reaches the name test, and after each recovered file.
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

}  // namespace app
