/*
 * Serves a value held inside the file record, so a read is a bounds-checked memory copy that never
 * goes to the volume.
 */
#include "ntfs/ResidentAttribute.h"

#include <algorithm>
#include <cstring>

namespace ntfs {

bool ResidentAttribute::Fits(ByteView attribute) {
    if (!attribute.Has(0, attr::residentHeaderSize)) return false;
    return attribute.Has(attribute.U16(attr::valueOffsetOffset), attribute.U32(attr::valueLengthOffset));
}

// valueLength is taken from the view's size, so value must stay declared before it.
ResidentAttribute::ResidentAttribute(ByteView attribute, const MftRecord& owner)
    : Attribute(attribute, owner),
      value(attribute.Sub(attribute.U16(attr::valueOffsetOffset), attribute.U32(attr::valueLengthOffset))),
      valueLength(static_cast<std::uint32_t>(value.Size())) {}

std::uint64_t ResidentAttribute::GetDataSize(std::uint64_t* allocatedSize) const {
    if (allocatedSize) *allocatedSize = valueLength;
    return valueLength;
}

bool ResidentAttribute::ReadData(std::uint64_t offset, void* buffer, std::uint32_t length, std::uint32_t* bytesRead) {
    *bytesRead = 0;
    if (length == 0) return true;
    // With a 100-byte value, offset 90 and length 20 copy 10 bytes; offset 100 fails, where the
    // non-resident form succeeds with 0 bytes.
    if (offset >= valueLength) return false;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, valueLength - offset));
    std::memcpy(buffer, value.Data() + offset, n);
    *bytesRead = n;
    return true;
}

}  // namespace ntfs
