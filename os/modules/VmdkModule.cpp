// The VMDK module: VmdkDevice, through libvmdk.
#include "Version.h"
#include "os/VmdkDevice.h"
#include "os/ImageReader.h"

#include <cstring>

namespace {

// Thin adapter over VmdkDevice's static functions; Reads keeps the base class's behaviour.
class VmdkReader final : public os::ImageReader {
public:
    std::unique_ptr<os::Device> Open(const std::string& path, std::string* why) const override {
        return os::VmdkDevice::Open(path, why);
    }
    std::vector<std::string> Files(const std::string& path) const override { return os::VmdkDevice::Files(path); }
};

}  // namespace

VANTREO_IMAGE_MODULE_ENTRY const os::ImageReader* vantreo_image_reader(const char* version, int revision) {
    // Refuses with null unless version text and revision both match, since calls through the
    // returned pointer rely on the same ImageReader layout on both sides.
    if (std::strcmp(version, vantreo::versionText) != 0 || revision != os::ImageReader::revision) return nullptr;
    // One shared reader per loaded module, not to be freed by the caller.
    static const VmdkReader reader;
    return &reader;
}
