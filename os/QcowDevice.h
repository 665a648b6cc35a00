#pragma once

#include "os/Device.h"

#include <memory>
#include <string>
#include <vector>

namespace os {

// QCOW and QCOW2 images, read with libqcow; a backing file, when the image names one, found as
// qemu finds it: at its absolute path, or by its name beside the image. One thread at a time.
class QcowDevice {
public:
    // Null with *why set when the image or its backing file cannot be opened, or it is encrypted.
    static std::unique_ptr<Device> Open(const std::string& path, std::string* why);
    // The image and its backing files, as far as they can be found.
    static std::vector<std::string> Files(const std::string& path);
};

}  // namespace os
