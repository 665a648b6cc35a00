#pragma once

#include "os/Device.h"

#include <memory>
#include <string>
#include <vector>

namespace os {

// What the module of one image format gives the program: the format's images read through the
// library made for it. Each module is a shared object of its own, loaded (ImageModule) only when
// an image of its format is opened, so that a raw image or a device loads none of the libraries.
//
// A module's one entry point, ImageReader::entry, is a function
//   extern "C" const os::ImageReader* vantreo_image_reader(const char* version, int revision);
// that gives its reader, which lives as long as the process, when `version` and `revision` are
// the program's version and this interface's revision it was built with, and null otherwise:
// the two sides share these C++ types, so a module of another build is not used.
class ImageReader {
public:
    static constexpr const char* entry = "vantreo_image_reader";
    // Raised whenever this class or Device changes.
    static constexpr int revision = 1;
    using Entry = const ImageReader* (*)(const char* version, int revision);

    virtual ~ImageReader() = default;

    // Null with *why set when the image cannot be opened (a missing or damaged segment, extent
    // or parent).
    virtual std::unique_ptr<Device> Open(const std::string& path, std::string* why) const = 0;
    // Every file the image is read from, `path` first, as far as they can be found.
    virtual std::vector<std::string> Files(const std::string& path) const = 0;
    // False when this library cannot read `path` though its first bytes are of the format (a
    // later version of the format).
    virtual bool Reads(const std::string& path) const {
        (void)path;
        return true;
    }
};

}  // namespace os

// Exports a module's entry point from a build whose other symbols are hidden.
#if defined(__GNUC__)
#define VANTREO_IMAGE_MODULE_ENTRY extern "C" __attribute__((visibility("default")))
#else
#define VANTREO_IMAGE_MODULE_ENTRY extern "C"
#endif
