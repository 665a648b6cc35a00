#pragma once

#include "ntfs/VolumeReader.h"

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

    // A named image that is not offered, and why: the errno of DriveTable::AddImage or of opening
    // it, or 0 and the state of a volume on it that cannot be read.
    struct RefusedImage {
        QString path;
        int error = 0;
        ntfs::VolumeStatus status = ntfs::VolumeStatus::Ready;
    };

    // Named images first, so that they take the first letters and the first of them is selected;
    // then the machine's drives. An image without a volume that can be read takes no letter.
    // Returns the images that got none.
    static std::vector<RefusedImage> AddDrives(os::DriveTable& drives, const QStringList& images,
                                               const std::string& sysRoot = "/sys",
                                               const std::string& devRoot = "/dev");

    // 0, or 1 when a first-show check closed the window, 2 for bad arguments.
    int ExitCode() const { return exitCode_; }

private:
    int exitCode_ = 0;
};
