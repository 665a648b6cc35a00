/*
 * Extracts the file's times from the resident value and converts them to local time.
 */
#include "ntfs/StandardInfoAttribute.h"

#include "os/FileTime.h"

namespace ntfs {

namespace {
std::uint64_t ToLocal(std::uint64_t stored) {
    std::uint64_t local = 0;
    // Each time falls back on its own, so one call can return local and stored times side by side.
    return os::FileTime::ToLocalFileTime(stored, &local) ? local : stored;
}
}  // namespace

void StandardInfoAttribute::GetFileTimes(std::uint64_t* modified, std::uint64_t* created,
                                         std::uint64_t* accessed) const {
    *modified = ToLocal(value.U64(stdinfo::modificationTimeOffset));
    if (created) *created = ToLocal(value.U64(stdinfo::creationTimeOffset));
    if (accessed) *accessed = ToLocal(value.U64(stdinfo::accessTimeOffset));
}

}  // namespace ntfs
