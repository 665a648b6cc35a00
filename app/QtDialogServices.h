#pragma once

#include "app/DialogServices.h"

namespace app {

// The program's own services: Qt message boxes and the folder's save dialog, the rights of the
// process, a real sleep.
class QtDialogServices final : public DialogServices {
public:
    bool MessageBox(QWidget* owner, const QString& text, bool withCancel) override;
    void ReportError(QWidget* owner, const QString& text) override;
    bool GetSaveFileName(QWidget* owner, const QString& title, const QString& initialName, QString* path) override;
    bool IsUserAdmin() override;
    void Sleep(std::chrono::milliseconds duration) override;

    // The caption of every message box.
    static QString Caption();

private:
    QString lastFolder_;  // where the save dialog opens: the folder it last gave, in this run
};

}  // namespace app
