#pragma once

#include "ntfs/Layout.h"

#include <atomic>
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

    // Sets *used to the clusters of [lcn, lcn + count) that the bitmap marks in use; false when
    // it cannot be read there. Costs the same whatever `count` is. Reads the bitmap through
    // `volume` on first use, as FreeShare does.
    bool CountInUse(ntfs::VolumeReader& volume, std::uint64_t lcn, std::uint64_t count, std::uint64_t* used);

    // Bytes of $Bitmap read so far: for measurements.
    std::uint64_t BytesRead() const { return bytesRead_; }
    // Words of the bitmap that counts have looked at so far: for measurements.
    std::uint64_t WordsCounted() const { return wordsCounted_.load(std::memory_order_relaxed); }

    // Clusters a block of the count index covers: a count of [a, b) looks at no more than two
    // blocks' words.
    static constexpr std::uint64_t blockBits = 1024;

private:
    void Load(ntfs::VolumeReader& volume);
    // Builds the count index over bits_, and over the pieces of it that could not be read.
    void Index(const std::vector<bool>& unreadable);
    // Word `i` of the bitmap: clusters 64 i to 64 i + 63, the first in its lowest bit.
    std::uint64_t Word(std::uint64_t i) const;
    // The clusters before `bit` that the bitmap marks in use.
    std::uint64_t UsedBefore(std::uint64_t bit) const;
    // Counts the clusters of [lcn, lcn + count) in use; false when the bitmap cannot be read there.
    bool CountUsed(std::uint64_t lcn, std::uint64_t count, std::uint64_t* used) const;
    // Whether [lcn, lcn + count) lies inside the bitmap, on pieces that were read.
    bool Readable(std::uint64_t lcn, std::uint64_t count) const;

    static constexpr std::uint32_t pieceBytes = 64 * 1024;  // read unit; a piece that fails is unknown
    std::once_flag loaded_;
    std::uint64_t bitCount_ = 0;      // clusters the bitmap covers
    std::vector<std::uint8_t> bits_;  // cluster n at bit n % 8 of byte n / 8; zeros past its end, to a whole block
    std::vector<std::uint64_t> usedBefore_;    // per block of blockBits clusters: those in use before it
    std::vector<std::uint32_t> failedBefore_;  // per piece, and one past the last: pieces before it not read
    std::uint64_t bytesRead_ = 0;
    mutable std::atomic<std::uint64_t> wordsCounted_{0};
};

}  // namespace recovery
