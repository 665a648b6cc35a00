#pragma once

#include "ntfs/ResidentAttribute.h"

namespace ntfs {

// $VOLUME_INFORMATION: the NTFS version of the volume.
class VolumeInfoAttribute : public ResidentAttribute {
public:
    using ResidentAttribute::ResidentAttribute;

    bool HasVersion() const { return value.Has(volinfo::majorVersionOffset, 2); }
    // Major version x 256 + minor version.
    std::uint16_t Version() const {
        return static_cast<std::uint16_t>(value.U8(volinfo::majorVersionOffset) * 256 +
                                          value.U8(volinfo::minorVersionOffset));
    }
};

}  // namespace ntfs
