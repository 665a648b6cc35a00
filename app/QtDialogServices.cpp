#include "app/QtDialogServices.h"

#include "app/QtText.h"
#include "os/UserRights.h"
#include "res/VersionInfo.h"

#include <QFileDialog>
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
    QFileDialog dialog(owner, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.selectFile(initialName);
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return false;
    *path = chosen.front();
    return true;
}

bool QtDialogServices::IsUserAdmin() { return os::UserRights::CanReadRawDevices(); }

void QtDialogServices::Sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace app
