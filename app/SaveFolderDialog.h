#pragma once

#include <QFileDialog>

namespace app {

// The save dialog that picks the folder the recovered files go to: a file name stands in the name
// box for the dialog's sake, and the folder it lies in is what counts. A folder path typed there
// is taken as the folder itself, and the file name comes back after a move to another folder, so
// that Save is never left waiting for a name the program does not use.
class SaveFolderDialog final : public QFileDialog {
    Q_OBJECT
public:
    // Opens at `folder`, or at the working directory when it is empty.
    SaveFolderDialog(QWidget* owner, const QString& title, const QString& fileName, const QString& folder);

    // The path chosen: the file name in the folder picked. Empty before the dialog is accepted.
    QString ChosenPath() const { return chosen_; }

public slots:
    void accept() override;

private:
    // Puts the file name back when the name box is empty or holds a folder.
    void KeepFileName();

    QString fileName_;
    QString chosen_;
};

}  // namespace app
