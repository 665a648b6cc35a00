#pragma once

#include "os/Device.h"

#include <memory>
#include <string>
#include <vector>

namespace os {

// VHD and VHDX images, fixed, dynamic or differencing, read with libvhdi. A differencing image's
// parent is looked for as libvhdi's own tools look for it: the file its header names, in the
// child's folder. One thread at a time.
class VhdiDevice {
public:
    // Null with *why set when the image or a parent cannot be opened.
    static std::unique_ptr<Device> Open(const std::string& path, std::string* why);
    // The image and each of its parents, as far as they can be found.
    static std::vector<std::string> Files(const std::string& path);
};

}  // namespace os
