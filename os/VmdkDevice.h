#pragma once

#include "os/Device.h"

#include <memory>
#include <string>
#include <vector>

namespace os {

// VMDK images read with libvmdk: the descriptor (a file of its own, or inside a sparse extent)
// and every extent it lists, found in the descriptor's folder; a differential image's parent
// the same way. One thread at a time.
class VmdkDevice {
public:
    // Null with *why set when the descriptor, an extent or a parent cannot be opened.
    static std::unique_ptr<Device> Open(const std::string& path, std::string* why);
    // The descriptor, its extents, and those of its parents, as far as they can be found.
    static std::vector<std::string> Files(const std::string& path);
};

}  // namespace os
