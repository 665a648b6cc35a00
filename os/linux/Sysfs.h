#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace os {

// Small readers for the kernel's block-device attributes under a sysfs root ("/sys", or a
// fake tree in tests).
class Sysfs {
public:
    // The first line of a file without its line end, or nothing when it cannot be read.
    static std::optional<std::string> ReadLine(const std::string& path);

    // "8:17" as a device number (as in st_dev / st_rdev); 0 when the text is not one.
    static std::uint64_t ParseDeviceNumber(const std::string& text);
    static std::string DeviceNumberText(std::uint64_t device);

    // For a partition, the device number of the disk that holds it; 0 for anything else.
    static std::uint64_t WholeDiskOf(const std::string& sysRoot, std::uint64_t device);
    // Whether `path` (a block device, or a file on a file system) lies on rotational storage, as
    // queue/rotational of its device (or of the disk holding that partition) says; false when
    // no block device stands behind it (tmpfs, a network file system) or it cannot be told.
    static bool OnRotationalStorage(const std::string& path, const std::string& sysRoot = "/sys");
};

}  // namespace os
