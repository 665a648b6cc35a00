/*
 * Counts a directory's index blocks from its data size: 12288 bytes in 4096-byte blocks give 3.
 */
#include "ntfs/IndexAllocationAttribute.h"

namespace ntfs {

IndexAllocationAttribute::IndexAllocationAttribute(ByteView attribute, const MftRecord& owner)
    : NonResidentAttribute(attribute, owner) {
    const std::uint64_t size = GetDataSize(nullptr);
    // Testing for zero first guards the modulo.
    if (RunsValid() && indexBlockSize != 0 && size % indexBlockSize == 0) blockCount = size / indexBlockSize;
}

}  // namespace ntfs
