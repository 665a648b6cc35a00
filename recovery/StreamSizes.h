#pragma once

#include "recovery/Reason.h"

#include <cstdint>

namespace ntfs {
class Attribute;
}

namespace recovery {

// A data stream's stated sizes held against what its record maps. A real size beyond the
// allocated size, an allocated size beyond the runs or an initialized size beyond the real size
// cannot come from a sound record (one flipped bit gives a size of 2^50 over a 4 KiB file): such
// a stream is damaged, and no more than its runs map is copied.
struct StreamSizes {
    std::uint64_t stated = 0;    // the size the record gives
    std::uint64_t copyable = 0;  // the bytes that can be copied: at most what the runs map
    Reason damage = Reason::None;

    static StreamSizes Of(const ntfs::Attribute& stream);
};

}  // namespace recovery
