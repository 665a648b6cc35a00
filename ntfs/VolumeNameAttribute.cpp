#include "ntfs/VolumeNameAttribute.h"

#include "os/Utf16.h"

namespace ntfs {

VolumeNameAttribute::VolumeNameAttribute(ByteView attribute, const MftRecord& owner)
    : ResidentAttribute(attribute, owner), nameLength(valueLength / 2) {
    name.resize(nameLength);
    for (std::uint32_t i = 0; i < nameLength; ++i) name[i] = static_cast<char16_t>(value.U16(std::size_t{2} * i));
    nameAnsi = os::Utf16::ToUtf8(name);
}

}  // namespace ntfs
