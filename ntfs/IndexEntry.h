#pragma once

#include "ntfs/FileNameValue.h"

namespace ntfs {

// One entry of a directory index; its key, when present, is a $FILE_NAME value.
class IndexEntry : public FileNameValue {
public:
    // `entry` is the entry's bytes as far as the index allows.
    explicit IndexEntry(ByteView entry);

    std::uint16_t Length() const { return entry.U16(index::entryLengthOffset); }
    bool IsLast() const { return (entry.U8(index::entryFlagsOffset) & index::lastEntry) != 0; }

    ByteView entry;
};

}  // namespace ntfs
