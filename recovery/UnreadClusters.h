#pragma once

#include "ntfs/Layout.h"

#include <cstdint>
#include <vector>

namespace ntfs {
class Attribute;
class VolumeReader;
}  // namespace ntfs

namespace recovery {

// Where a file's bytes lie on the volume, held against what an imager read of the disk (see
// os::Device::Unread): which files touch bytes it never read, and which bytes it should try again.
class UnreadClusters {
public:
    // Bytes [begin, end) of the volume.
    struct Bytes {
        std::uint64_t begin;
        std::uint64_t end;
    };

    // True when some cluster that holds the stream's data (up to its initialized size) was never
    // read by the imager. A resident stream lies in its record, which was read.
    static bool Touch(ntfs::VolumeReader& volume, ntfs::Attribute& stream);
    // Appends the bytes of the clusters that hold the stream's data, in run order.
    static void Collect(const ntfs::VolumeReader& volume, ntfs::Attribute& stream, std::vector<Bytes>* out);
    // Appends the bytes of file record `number`, located through $MFT's runs; nothing when
    // they do not map it.
    static void CollectRecord(const ntfs::VolumeReader& volume, ntfs::RecordNumber number, std::vector<Bytes>* out);
};

}  // namespace recovery
