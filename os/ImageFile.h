#pragma once

#include "os/Device.h"

#include <memory>
#include <string>
#include <vector>

namespace os {

// A source file's format, told by its content, and the device that reads it: raw images and
// block devices as they are, container formats through the library made for each, in a module
// of its own (ImageModule) that is loaded only when an image of its format is opened.
class ImageFile {
public:
    enum class Format {
        Raw,       // a raw image or a block device: read straight (FileDevice)
        SplitRaw,  // a raw image in pieces, named from the first
        Ewf,       // E01, Ex01
        Vhd,
        Vhdx,
        Vmdk,
        Qcow,
        Aff,
        Other,  // an image or archive of a kind that holds no readable disk here (see Examine)
    };

    // What `path` holds, by the bytes it starts and ends with (and, for split raw images, the
    // pieces beside it). `Other` comes with *kind naming what it is ("a VDI image"). False with
    // the errno in *error when the source cannot be opened or read.
    static bool Examine(const std::string& path, Format* format, std::string* kind, int* error);

    // The whole image as one device; null with *why set when it cannot be opened (a missing or
    // damaged segment, a format this build reads without or whose module is missing) or
    // `format` is Raw or Other.
    static std::unique_ptr<Device> Open(const std::string& path, Format format, std::string* why);

    // Every file the image is read from: its segments, extents, parents or pieces, `path` first.
    static std::vector<std::string> Files(const std::string& path, Format format);

    // "E01", "VHDX", … as messages name it.
    static const char* Name(Format format);
    // True when this build reads the format: its module is built (it may still be missing where
    // the program runs).
    static bool BuiltIn(Format format);
    // True when the format can be read here: built in, and its module loads.
    static bool Available(Format format);
    // The formats that can be read here, for --version: "raw, split raw, E01, VHD, …". Loads
    // every module.
    static std::string AvailableList();
};

}  // namespace os
