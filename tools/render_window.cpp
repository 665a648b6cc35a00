// Draws the main window after a scan of an image, in English and in Italian, to PNG files:
//   vantreo_render_window IMAGE OUTDIR [FILTER]  ->  OUTDIR/window-en.png, OUTDIR/window-it.png
#include "app/CRecoverDlg.h"
#include "app/DialogServices.h"
#include "os/DriveTable.h"
#include "res/ResourceId.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QLineEdit>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// No boxes, no pause: the picture is all that is wanted.
class SilentServices final : public app::DialogServices {
public:
    // Sends the text to stderr and answers true at once, so nothing waits for a user.
    bool MessageBox(QWidget*, const QString& text, bool) override {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
        return true;
    }
    void ReportError(QWidget*, const QString& text) override { std::fprintf(stderr, "error: %s\n", qPrintable(text)); }
    // Reports no choice and leaves the output string untouched.
    bool GetSaveFileName(QWidget*, const QString&, const QString&, QString*) override { return false; }
    bool IsUserAdmin() override { return true; }
    void Sleep(std::chrono::milliseconds) override {}
};

}  // namespace

// Returns 2 for missing arguments, 1 when the image cannot be added or a picture cannot be
// written, and 0 once both are saved. A failure in the second pass leaves window-en.png in place.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: vantreo_render_window IMAGE OUTDIR [FILTER]\n");
        return 2;
    }
    QApplication app(argc, argv);
    // Takes effect only where Arial is not installed; it is registered before any widget exists so
    // that both windows are laid out with it.
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
    const QDir out(QString::fromLocal8Bit(argv[2]));
    const struct {
        const char* locale;
        const char* file;
    } languages[] = {{"en_US.UTF-8", "window-en.png"}, {"it_IT.UTF-8", "window-it.png"}};
    for (const auto& language : languages) {
        // Must come before the dialog is built. The final 1 overwrites, so the second pass
        // replaces en_US.UTF-8 with it_IT.UTF-8.
        setenv("LC_ALL", language.locale, 1);
        // Declared before the dialog, which is given it, and so destroyed after it.
        os::DriveTable drives;
        int error = 0;
        if (!drives.AddImage(argv[1], &error)) {
            std::fprintf(stderr, "vantreo_render_window: %s: %s\n", argv[1], std::strerror(error));
            return 1;
        }
        SilentServices services;
        CRecoverDlg dialog(drives, services, true);
        dialog.show();
        if (argc > 3)
            qobject_cast<QLineEdit*>(dialog.GetDlgItem(res::kFilterBox))->setText(QString::fromLocal8Bit(argv[3]));
        // The filter is already filled in when the search is triggered.
        qobject_cast<QPushButton*>(dialog.GetDlgItem(res::kSearchButton))->click();
        QApplication::processEvents();
        const QString path = out.filePath(QString::fromLatin1(language.file));
        // The .png suffix selects the format. The output directory is not created here, so a
        // missing one ends up in this branch.
        if (!dialog.grab().save(path)) {
            std::fprintf(stderr, "vantreo_render_window: cannot write %s\n", qPrintable(path));
            return 1;
        }
        dialog.done(QDialog::Accepted);
    }
    return 0;
}
