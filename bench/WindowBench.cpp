// The window's paced scan without its pacing: drives the real dialog offscreen over an image,
// with the pause after each listed file shortened through the dialog's services, and reports
// what each row costs beyond the pause (row insertion, counts, bar and painting).
//
//   vantreo_window_bench IMAGE [FILTER] [RUNS]
#include "app/CRecoverDlg.h"
#include "app/DialogServices.h"
#include "os/DriveTable.h"
#include "res/ResourceId.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Answers every message with OK and does not pause.
class UnpacedServices final : public app::DialogServices {
public:
    bool MessageBox(QWidget*, const QString&, bool) override { return true; }
    void ReportError(QWidget*, const QString& text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
    bool GetSaveFileName(QWidget*, const QString&, const QString&, QString*) override { return false; }
    bool IsUserAdmin() override { return true; }
    void Sleep(std::chrono::milliseconds) override { ++pauses; }

    long pauses = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IMAGE [FILTER] [RUNS]\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QString filter = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("*.*");
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

    os::DriveTable drives;
    int error = 0;
    if (!drives.AddImage(argv[1], &error)) {
        std::fprintf(stderr, "%s: errno %d\n", argv[1], error);
        return 1;
    }
    std::vector<double> perRow;
    int rows = 0;
    for (int run = 0; run < runs; ++run) {
        UnpacedServices services;
        CRecoverDlg dialog(drives, services, true);
        dialog.show();
        QApplication::processEvents();
        qobject_cast<QLineEdit*>(dialog.GetDlgItem(res::kFilterBox))->setText(filter);
        QElapsedTimer timer;
        timer.start();
        qobject_cast<QPushButton*>(dialog.GetDlgItem(res::kSearchButton))->click();
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        rows = qobject_cast<QLabel*>(dialog.GetDlgItem(res::kTotalCount))->text().toInt();
        perRow.push_back(rows > 0 ? ms / rows : 0);
        std::printf("run %d: %d rows, %ld pauses, %.0f ms, %.3f ms a row\n", run + 1, rows, services.pauses, ms,
                    perRow.back());
    }
    std::sort(perRow.begin(), perRow.end());
    std::printf("best %.3f ms a row, median %.3f ms a row (%d rows, filter %s)\n", perRow.front(),
                perRow[perRow.size() / 2], rows, qPrintable(filter));
    return 0;
}
