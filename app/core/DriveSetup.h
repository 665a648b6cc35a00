#pragma once

#include "ntfs/VolumeReader.h"

#include <string>
#include <vector>

namespace os {
class DriveTable;
}

namespace app {

// The drives the dialog offers: the images the user named first, so that they take the first
// letters and the first of them is selected; then the machine's drives.
class DriveSetup {
public:
    // A named image that is not offered, and why: the errno of DriveTable::AddImage or of opening
    // it, or 0 and the state of a volume on it that cannot be read.
    struct RefusedImage {
        std::string path;
        int error = 0;
        ntfs::VolumeStatus status = ntfs::VolumeStatus::Ready;
    };

    // An image without a volume that can be read takes no letter. Returns the images that got none.
    static std::vector<RefusedImage> AddDrives(os::DriveTable& drives, const std::vector<std::string>& images,
                                               const std::string& sysRoot = "/sys",
                                               const std::string& devRoot = "/dev");
};

}  // namespace app
