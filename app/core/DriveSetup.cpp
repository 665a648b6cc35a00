#include "app/core/DriveSetup.h"

#include "os/DriveTable.h"

#include <memory>
#include <utility>

namespace app {

std::vector<DriveSetup::RefusedImage> DriveSetup::AddDrives(os::DriveTable& drives,
                                                            const std::vector<std::string>& images,
                                                            const std::string& sysRoot, const std::string& devRoot) {
    std::vector<RefusedImage> refused;
    for (const std::string& image : images) {
        // Tried on a table of its own first: an image none of whose volumes can be read would
        // take letters that the images after it should have.
        os::DriveTable trial;
        RefusedImage why{image};
        if (!trial.AddImage(image, &why.error)) {
            refused.push_back(why);
            continue;
        }
        bool readable = false;
        for (const os::DriveEntry& entry : trial.Entries()) {
            std::unique_ptr<os::Device> device = trial.OpenDevice(entry.letter, &why.error);
            if (!device) continue;
            const ntfs::VolumeReader probe(std::move(device));
            why.error = 0;
            why.status = probe.status;
            readable = probe.valid;
            if (readable) break;
        }
        if (!readable || !drives.AddImage(image, &why.error)) refused.push_back(why);
    }
    drives.AddBlockDevices(sysRoot, devRoot);
    return refused;
}

}  // namespace app
