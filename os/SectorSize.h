#pragma once

#include <cstdint>
#include <string>

namespace os {

// The logical sector size a disk counts its partition tables in.
class SectorSize {
public:
    // What the block device at `path` says; 0 for a file, or when the device cannot tell, where the
    // table's reader finds the size itself.
    static std::uint32_t Of(const std::string& path);
};

}  // namespace os
