#include "os/ImageModule.h"

namespace os {

// The Windows build reads no container formats, so it has no modules to load.
const ImageReader* ImageModule::Load(const std::string& name, std::string* why) {
    (void)name;
    *why = "the Windows build has no image-format modules";
    return nullptr;
}

}  // namespace os
