#pragma once

#include "ntfs/ResidentAttribute.h"

#include <string>

namespace ntfs {

// $VOLUME_NAME: the volume label, as stored (UTF-16) and in UTF-8.
class VolumeNameAttribute : public ResidentAttribute {
public:
    VolumeNameAttribute(ByteView attribute, const MftRecord& owner);

    std::uint32_t nameLength;
    std::u16string name;
    std::string nameAnsi;
};

}  // namespace ntfs
