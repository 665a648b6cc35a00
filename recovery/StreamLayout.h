#pragma once

#include "recovery/ScanRow.h"

#include <cstdint>
#include <vector>

namespace ntfs {
class Attribute;
}

namespace recovery {

// Where a data stream's bytes lie on the volume, for reports that locate them (byte runs).
class StreamLayout {
public:
    // The runs of the stream's first `size` bytes, in file order, each cut at `size`: clusters
    // of the volume, sparse stretches, or the record itself for a resident value. Empty for a
    // compressed stream (its clusters do not hold its bytes as they are) and for runs that cannot
    // be located.
    static std::vector<ByteRun> Of(const ntfs::Attribute& stream, std::uint64_t size);
};

}  // namespace recovery
