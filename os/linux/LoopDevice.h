#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace os {

// What a loop device reads and writes, as the kernel itself holds it: by identity, so that a
// backing file renamed or unlinked since (its sysfs path then ends in " (deleted)") is still known.
class LoopDevice {
public:
    struct Backing {
        std::uint64_t device = 0;  // st_dev and st_ino of the backing file (or device node)
        std::uint64_t inode = 0;
        std::uint64_t rdevice = 0;  // the block device behind it when the backing is a device node; 0 for a file
    };

    // The backing of the loop device at the block device node `node`; nothing when the node
    // cannot be opened or is not a bound loop device.
    static std::optional<Backing> BackingOf(const std::string& node);
};

}  // namespace os
