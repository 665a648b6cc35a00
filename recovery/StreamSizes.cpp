/*
 * Compares the sizes a stream's record states with what its runs map, reports the first mismatch
 * found and caps the bytes to copy.
 */
#include "recovery/StreamSizes.h"

#include "ntfs/Layout.h"
#include "ntfs/NonResidentAttribute.h"

#include <algorithm>

namespace recovery {

StreamSizes StreamSizes::Of(const ntfs::Attribute& stream) {
    StreamSizes sizes;
    std::uint64_t allocated = 0;
    sizes.stated = stream.GetDataSize(&allocated);
    sizes.copyable = sizes.stated;
    const ntfs::NonResidentAttribute* runs = stream.AsNonResident();
    if (!runs) return sizes;  // a resident value lies whole inside its record

    const std::uint64_t mapped = runs->MappedBytes();
    const std::uint64_t initialized = stream.header.U64(ntfs::attr::initializedSizeOffset);
    if (sizes.stated > allocated)
        sizes.damage = Reason::SizeBeyondAllocation;
    else if (allocated > mapped)
        sizes.damage = Reason::AllocationBeyondRuns;
    else if (initialized > sizes.stated)
        sizes.damage = Reason::InitializedBeyondSize;
    // The cap also holds when no damage was found: 1000 stated over 4096 mapped stays 1000, 5000
    // over 4096 gives 4096.
    sizes.copyable = std::min(sizes.stated, mapped);
    return sizes;
}

}  // namespace recovery
