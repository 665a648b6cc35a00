// The QCOW2 module: QcowDevice, through libqcow.
#include "Version.h"
#include "os/QcowDevice.h"
#include "os/ImageReader.h"

#include <cstring>

namespace {

// Forwards to QcowDevice and keeps no state; Reads is not overridden here, so the base class
// answers it.
class QcowReader final : public os::ImageReader {
public:
    std::unique_ptr<os::Device> Open(const std::string& path, std::string* why) const override {
        return os::QcowDevice::Open(path, why);
    }
    std::vector<std::string> Files(const std::string& path) const override { return os::QcowDevice::Files(path); }
};

}  // namespace

VANTREO_IMAGE_MODULE_ENTRY const os::ImageReader* vantreo_image_reader(const char* version, int revision) {
    // Either mismatch yields null before a reader is built, as a host with another ImageReader
    // layout would call the wrong virtual functions.
    if (std::strcmp(version, vantreo::versionText) != 0 || revision != os::ImageReader::revision) return nullptr;
    // Later calls return this same object, which the module keeps ownership of.
    static const QcowReader reader;
    return &reader;
}
