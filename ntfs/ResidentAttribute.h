#pragma once

#include "ntfs/Attribute.h"

namespace ntfs {

// An attribute whose value lies inside the file record.
class ResidentAttribute : public Attribute {
public:
    ResidentAttribute(ByteView attribute, const MftRecord& owner);

    bool RunsValid() const override { return true; }
    std::uint64_t GetDataSize(std::uint64_t* allocatedSize) const override;
    bool ReadData(std::uint64_t offset, void* buffer, std::uint32_t length, std::uint32_t* bytesRead) override;

    // True when the header is long enough and the value lies inside the attribute.
    static bool Fits(ByteView attribute);

    ByteView value;
    std::uint32_t valueLength;
};

}  // namespace ntfs
