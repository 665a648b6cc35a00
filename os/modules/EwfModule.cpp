// The E01 module: EwfDevice, through libewf.
#include "Version.h"
#include "os/EwfDevice.h"
#include "os/ImageReader.h"

#include <cstring>

namespace {

// Stateless adapter that forwards to EwfDevice's static functions, so one const instance can serve
// every call.
class EwfReader final : public os::ImageReader {
public:
    std::unique_ptr<os::Device> Open(const std::string& path, std::string* why) const override {
        return os::EwfDevice::Open(path, why);
    }
    std::vector<std::string> Files(const std::string& path) const override { return os::EwfDevice::Segments(path); }
    bool Reads(const std::string& path) const override { return os::EwfDevice::Reads(path); }
};

}  // namespace

VANTREO_IMAGE_MODULE_ENTRY const os::ImageReader* vantreo_image_reader(const char* version, int revision) {
    // The reader crosses the module boundary as a C++ object with virtual functions, so both
    // version text and interface revision must match; otherwise the caller gets null.
    if (std::strcmp(version, vantreo::versionText) != 0 || revision != os::ImageReader::revision) return nullptr;
    // Built on the first accepted call and owned by the module: callers must not delete it.
    static const EwfReader reader;
    return &reader;
}
