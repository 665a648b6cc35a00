#pragma once

#include "ntfs/Layout.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace ntfs {
class Attribute;
class VolumeReader;
}  // namespace ntfs

namespace recovery {

// The volume's cluster allocation bitmap ($Bitmap), read whole on first use (it is 1/32768 of the
// volume's size) and then shared: threads that scan the same volume ask one bitmap, without a lock.
class ClusterBitmap {
public:
    ClusterBitmap();
    ~ClusterBitmap();

    // Percentage (0 to 100) of the stream's clusters that hold initialized bytes and that the
    // bitmap marks free: how much of a deleted file's data is still there. 100 for a resident or
    // sparse stream, or one with nothing initialized;
    // -1 when the bitmap cannot be read. The first call reads the bitmap through `volume`; any
    // thread may call it, with its own volume on the same source.
    int FreeShare(ntfs::VolumeReader& volume, ntfs::Attribute& stream);

    // Reads the bitmap now, through `volume`, unless it is read already.
    void Prepare(ntfs::VolumeReader& volume);

    // Calls `span` for each stretch of [lcn, lcn + count) that the bitmap marks in use, in order.
    // False when the bitmap cannot be read there (nothing is reported then). Reads the bitmap
    // through `volume` on first use, as FreeShare does.
    bool InUse(ntfs::VolumeReader& volume, std::uint64_t lcn, std::uint64_t count,
               const std::function<void(std::uint64_t lcn, std::uint64_t count)>& span);

    // Bytes of $Bitmap read so far: for measurements.
    std::uint64_t BytesRead() const { return bytesRead_; }

private:
    void Load(ntfs::VolumeReader& volume);
    // Counts the free clusters of [lcn, lcn + count); false when the bitmap cannot be read there.
    bool CountFree(std::uint64_t lcn, std::uint64_t count, std::uint64_t* free) const;

    static constexpr std::uint32_t pieceBytes = 64 * 1024;  // read unit; a piece that fails is unknown
    std::once_flag loaded_;
    std::vector<std::uint8_t> bits_;
    std::vector<bool> unreadable_;  // one per piece of bits_
    std::uint64_t bytesRead_ = 0;
};

}  // namespace recovery
