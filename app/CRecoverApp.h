#pragma once

#include <QApplication>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

namespace os {
class DriveTable;
}

// The application: shows the main dialog modally and ends when it closes. Command-line
// arguments name image files to offer after the machine's drives.
class CRecoverApp : public QApplication {
    Q_OBJECT
public:
    CRecoverApp(int& argc, char** argv);

    // Runs the dialog; always false, so nothing further runs after it.
    bool InitInstance();

    // Named images first, so that they take the first letters and the first of them is selected;
    // then the machine's drives. Returns the images that got no letter, with the errno of
    // DriveTable::AddImage.
    static std::vector<std::pair<QString, int>> AddDrives(os::DriveTable& drives, const QStringList& images,
                                                          const std::string& sysRoot = "/sys",
                                                          const std::string& devRoot = "/dev");

    // 0, or 1 when a first-show check closed the window, 2 for bad arguments.
    int ExitCode() const { return exitCode_; }

private:
    int exitCode_ = 0;
};
