#include "app/SaveFolderDialog.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

namespace app {

SaveFolderDialog::SaveFolderDialog(QWidget* owner, const QString& title, const QString& fileName, const QString& folder)
    : QFileDialog(owner, title), fileName_(fileName) {
    // Qt's own dialog everywhere, so that the folder rules below hold on every desktop.
    setOption(QFileDialog::DontUseNativeDialog);
    setOption(QFileDialog::DontConfirmOverwrite);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) setDirectory(folder);
    selectFile(fileName_);
    connect(this, &QFileDialog::directoryEntered, this, &SaveFolderDialog::KeepFileName);
}

void SaveFolderDialog::KeepFileName() {
    auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name == nullptr) return;
    const QString typed = name->text().trimmed();
    if (typed.isEmpty() || QFileInfo(directory(), typed).isDir()) name->setText(fileName_);
}

void SaveFolderDialog::accept() {
    const QStringList files = selectedFiles();
    if (files.size() == 1 && QFileInfo(files.front()).isDir()) {
        chosen_ = QDir(files.front()).filePath(fileName_);
        QDialog::accept();
        return;
    }
    QFileDialog::accept();
    if (result() == QDialog::Accepted && !selectedFiles().isEmpty()) chosen_ = selectedFiles().front();
}

}  // namespace app
