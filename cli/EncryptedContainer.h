#pragma once

#include <cstdint>
#include <string>

namespace cli {

// Encrypted volumes where a source's volumes are looked for: a BitLocker or LUKS volume's first
// sector can pass for a partition table, and a partition that holds one is no NTFS partition.
class EncryptedContainer {
public:
    // What the volume at `offset` (of `length` bytes, 0 to the end) in `path` is, with what to
    // do about it; empty when it is no encrypted volume the volume reader knows.
    static std::string Describe(const std::string& path, std::uint64_t offset, std::uint64_t length);
    // The same for each partition of a partitioned source, a line each; empty when none is.
    static std::string DescribePartitions(const std::string& path);
};

}  // namespace cli
