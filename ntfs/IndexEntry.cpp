/*
 * Cuts the key out of an index entry so that FileNameValue can read it.
 */
#include "ntfs/IndexEntry.h"

namespace ntfs {

namespace {
ByteView Key(ByteView entry) {
    // No key, or one overrunning the entry, leaves the name absent.
    const std::uint16_t keyLength = entry.U16(index::keyLengthOffset);
    return keyLength == 0 ? ByteView() : entry.Sub(index::keyOffset, keyLength);
}
}  // namespace

IndexEntry::IndexEntry(ByteView entryBytes) : FileNameValue(Key(entryBytes)), entry(entryBytes) {}

}  // namespace ntfs
