// The VHD and VHDX module: VhdiDevice, through libvhdi.
#include "Version.h"
#include "os/VhdiDevice.h"
#include "os/ImageReader.h"

#include <cstring>

namespace {

// Holds no data of its own: opening and listing files go to VhdiDevice, while Reads stays with the
// base class.
class VhdiReader final : public os::ImageReader {
public:
    std::unique_ptr<os::Device> Open(const std::string& path, std::string* why) const override {
        return os::VhdiDevice::Open(path, why);
    }
    std::vector<std::string> Files(const std::string& path) const override { return os::VhdiDevice::Files(path); }
};

}  // namespace

VANTREO_IMAGE_MODULE_ENTRY const os::ImageReader* vantreo_image_reader(const char* version, int revision) {
    // The version is compared as text, not by pointer, and the revision must match as well,
    // because the two sides share a virtual interface.
    if (std::strcmp(version, vantreo::versionText) != 0 || revision != os::ImageReader::revision) return nullptr;
    // Static, so the returned pointer stays valid after the call; the caller does not own it.
    static const VhdiReader reader;
    return &reader;
}
