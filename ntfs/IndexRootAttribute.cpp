#include "ntfs/IndexRootAttribute.h"

#include <algorithm>
#include <memory>

namespace ntfs {

IndexRootAttribute::IndexRootAttribute(ByteView attribute, const MftRecord& owner)
    : ResidentAttribute(attribute, owner) {
    if (value.Has(0, index::headerOffset + index::headerSize) && value.U32(index::indexedTypeOffset) == attr::fileName)
        ParseEntries();
}

void IndexRootAttribute::ParseEntries() {
    // Offsets count from the index header; the walk stays inside the value and within the
    // in-use size, and stops at an entry too short to move it forward.
    const ByteView entries = value.Sub(index::headerOffset, value.Size() - index::headerOffset);
    const std::uint64_t inUse = entries.U32(index::inUseSizeOffset);
    std::uint64_t at = entries.U32(index::firstEntryOffset);
    std::uint64_t sum = entries.U16(at + index::entryLengthOffset);
    if (sum > inUse) return;
    for (;;) {
        if (!entries.Has(at, index::keyOffset)) return;
        const std::uint16_t length = entries.U16(at + index::entryLengthOffset);
        const ByteView bytes = entries.Sub(at, std::min<std::uint64_t>(length, entries.Size() - at));
        auto entry = std::make_unique<IndexEntry>(bytes);
        const bool last = entry->IsLast();
        Append(std::move(entry));
        if (last || length < index::keyOffset) return;
        at += length;
        sum += entries.U16(at + index::entryLengthOffset);
        if (sum > inUse) return;
    }
}

}  // namespace ntfs
