#pragma once

#include "ntfs/NonResidentAttribute.h"

namespace ntfs {

// $INDEX_ALLOCATION: the index blocks of a directory, in clusters of the volume.
class IndexAllocationAttribute : public NonResidentAttribute {
public:
    IndexAllocationAttribute(ByteView attribute, const MftRecord& owner);

    // Index blocks that the data holds, or 0 when its runs or sizes do not add up.
    std::uint64_t blockCount = 0;
};

}  // namespace ntfs
