#pragma once

#include "ntfs/ByteView.h"
#include "ntfs/Layout.h"

namespace ntfs {

// A view of one $FILE_NAME value: in a $FILE_NAME attribute or as the key of an index entry.
// A value too short for its header or its name is treated as absent.
class FileNameValue {
public:
    explicit FileNameValue(ByteView fileName);
    virtual ~FileNameValue() = default;

    // Copies the name and a NUL. Returns its length, 0 without a name, or minus the length when
    // `capacity` cannot hold name and NUL (the buffer is then untouched).
    int GetFileName(char16_t* buffer, int capacity) const;
    std::uint8_t Namespace() const { return value.U8(filename::namespaceOffset); }
    // File reference (sequence number and record) of the folder that holds this name.
    std::uint64_t ParentReference() const { return value.U64(filename::parentOffset); }

    ByteView value;
    std::uint8_t nameLength;
};

}  // namespace ntfs
