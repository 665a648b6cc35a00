#pragma once

#include "ntfs/ResidentAttribute.h"

namespace ntfs {

// $STANDARD_INFORMATION: the file's times and file-attribute flags. A value too short for a
// field reads that field as 0.
class StandardInfoAttribute : public ResidentAttribute {
public:
    using ResidentAttribute::ResidentAttribute;

    StandardInfoAttribute* AsStandardInfo() override { return this; }

    // Fills *modified and, when given, *created and *accessed, converted to local time; a time
    // that cannot be converted is given as stored.
    void GetFileTimes(std::uint64_t* modified, std::uint64_t* created, std::uint64_t* accessed) const;
    std::uint32_t FileAttributes() const { return value.U32(stdinfo::fileAttributesOffset); }
    // The stored (UTC) modification time.
    std::uint64_t ModificationTime() const { return value.U64(stdinfo::modificationTimeOffset); }
    // The stored (UTC) creation time.
    std::uint64_t CreationTime() const { return value.U64(stdinfo::creationTimeOffset); }
};

}  // namespace ntfs
