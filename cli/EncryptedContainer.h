#pragma once

#include <cstdint>
#include <string>

namespace cli {

// Encrypted containers that show themselves in their first sector, which the volume reader can
// only call "not NTFS": BitLocker (OEM id "-FVE-FS-") and LUKS.
class EncryptedContainer {
public:
    // What the volume at `offset` (of `length` bytes, 0 to the end) in `path` is, with what to
    // do about it; empty when its first sector shows no encrypted container or cannot be read.
    static std::string Describe(const std::string& path, std::uint64_t offset, std::uint64_t length);
    // The same for each partition of a partitioned source, named by number; empty when none is.
    static std::string DescribePartitions(const std::string& path);
    // The same for a first sector (512 bytes).
    static std::string DescribeSector(const unsigned char* sector);
};

}  // namespace cli
