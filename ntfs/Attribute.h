#pragma once

#include "ntfs/ByteView.h"
#include "ntfs/Layout.h"

#include <cstdint>

namespace os {
class Device;
}

namespace ntfs {

class FileNameValue;
class MftRecord;
class NonResidentAttribute;
class StandardInfoAttribute;

// One attribute of a loaded file record: a view of its header inside the record's buffer.
// The factory has checked that the whole attribute lies inside the record before building it.
class Attribute {
public:
    virtual ~Attribute() = default;
    Attribute(const Attribute&) = delete;
    Attribute& operator=(const Attribute&) = delete;

    // True when the attribute's data can be located (always, for a resident value).
    virtual bool RunsValid() const = 0;
    // Size of the data in bytes; *allocatedSize (when given) receives the allocated size.
    virtual std::uint64_t GetDataSize(std::uint64_t* allocatedSize) const = 0;
    // Reads up to `length` bytes at `offset`. True on success with *bytesRead set; false for an
    // offset past the data or a part that cannot be read (then *bytesRead is not to be used).
    virtual bool ReadData(std::uint64_t offset, void* buffer, std::uint32_t length, std::uint32_t* bytesRead) = 0;

    // Copies the attribute's name and a NUL. Returns its length, 0 for an unnamed attribute, or
    // minus the length when `capacity` cannot hold name and NUL (the buffer is then untouched).
    int GetName(char16_t* buffer, int capacity) const;

    // The attribute in the form it was built as, or null: what a dynamic_cast gives, for the
    // questions a scan asks of every record.
    virtual NonResidentAttribute* AsNonResident() { return nullptr; }
    const NonResidentAttribute* AsNonResident() const { return const_cast<Attribute*>(this)->AsNonResident(); }
    virtual StandardInfoAttribute* AsStandardInfo() { return nullptr; }
    virtual const FileNameValue* AsFileName() const { return nullptr; }

    std::uint32_t Type() const { return header.U32(attr::typeOffset); }
    std::uint8_t NameLength() const { return header.U8(attr::nameLengthOffset); }
    std::uint16_t Flags() const { return header.U16(attr::flagsOffset); }
    std::uint16_t Instance() const { return header.U16(attr::instanceOffset); }
    bool IsNonResident() const { return header.U8(attr::nonResidentOffset) != 0; }

    // The whole attribute, header first, as checked by the factory.
    ByteView header;
    std::uint32_t clusterSize;
    std::uint32_t sectorSize;  // the device's: the smallest piece a read can fail on
    std::uint32_t indexBlockSize;
    os::Device* volumeHandle;

protected:
    Attribute(ByteView attribute, const MftRecord& owner);
};

}  // namespace ntfs
