#include "app/QtDialogServices.h"

#include "app/QtText.h"
#include "app/SaveFolderDialog.h"
#include "os/UserRights.h"
#include "res/VersionInfo.h"

#include <QFileInfo>
#include <QMessageBox>

#include <thread>

namespace app {

QString QtDialogServices::Caption() { return QtText::FromUtf8(res::VersionInfo::Program().productName); }

bool QtDialogServices::MessageBox(QWidget* owner, const QString& text, bool withCancel) {
    QMessageBox box(QMessageBox::NoIcon, Caption(), text,
                    withCancel ? (QMessageBox::Ok | QMessageBox::Cancel) : QMessageBox::Ok, owner);
    // The one question, to go on with a folder on the scanned drive, takes the safe answer on Enter.
    box.setDefaultButton(withCancel ? QMessageBox::Cancel : QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok;
}

void QtDialogServices::ReportError(QWidget* owner, const QString& text) {
    QMessageBox box(QMessageBox::Critical, Caption(), text, QMessageBox::Ok, owner);
    box.exec();
}

bool QtDialogServices::GetSaveFileName(QWidget* owner, const QString& title, const QString& initialName,
                                       QString* path) {
    SaveFolderDialog dialog(owner, title, initialName, lastFolder_);
    if (dialog.exec() != QDialog::Accepted || dialog.ChosenPath().isEmpty()) return false;
    *path = dialog.ChosenPath();
    // The next recovery of the run starts where this one went.
    lastFolder_ = QFileInfo(*path).absolutePath();
    return true;
}

bool QtDialogServices::IsUserAdmin() { return os::UserRights::CanReadRawDevices(); }

// Blocks the calling thread; it handles no events meanwhile.
void QtDialogServices::Sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace app
