/*
 * Copies the volume's geometry and device pointer from the owning record into each attribute, and
 * copies out an attribute's name.
 */
#include "ntfs/Attribute.h"

#include "ntfs/MftRecord.h"
#include "ntfs/VolumeReader.h"

namespace ntfs {

Attribute::Attribute(ByteView attribute, const MftRecord& owner)
    : header(attribute),
      clusterSize(owner.volume->clusterSize),
      sectorSize(owner.volume->sectorSize),
      indexBlockSize(owner.volume->indexBlockSize),
      volumeHandle(owner.volume->Device()) {}

int Attribute::GetName(char16_t* buffer, int capacity) const {
    const int length = NameLength();
    if (length == 0) return 0;
    // A name of 4 units needs a capacity of 5; with 4 this returns -4.
    if (capacity <= length) return -length;
    // The factory checked that the name lies inside the attribute.
    const std::size_t at = header.U16(attr::nameOffsetOffset);
    // The name's offset counts from the attribute's start, and each unit takes two bytes.
    for (int i = 0; i < length; ++i)
        buffer[i] = static_cast<char16_t>(header.U16(at + 2 * static_cast<std::size_t>(i)));
    buffer[length] = u'\0';
    return length;
}

}  // namespace ntfs
