#pragma once

#include "ntfs/Layout.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ntfs {
class Attribute;
class MftRecord;
class NonResidentAttribute;
class VolumeReader;
}  // namespace ntfs

namespace recovery {

// The volume's cluster allocation bitmap ($Bitmap), read block by block as it is asked, so that
// memory stays flat whatever the volume's size.
class ClusterBitmap {
public:
    explicit ClusterBitmap(ntfs::VolumeReader& volume);
    ~ClusterBitmap();

    // Percentage (0 to 100) of the stream's allocated clusters that the bitmap marks free:
    // how much of a deleted file's data is still there. 100 for a resident or sparse stream;
    // -1 when the bitmap cannot be read.
    int FreeShare(ntfs::Attribute& stream);

    // Calls `span` for each stretch of [lcn, lcn + count) that the bitmap marks in use, in order.
    // False when the bitmap cannot be read there (what was found before stands).
    bool InUse(std::uint64_t lcn, std::uint64_t count,
               const std::function<void(std::uint64_t lcn, std::uint64_t count)>& span);

private:
    // Counts the free clusters of [lcn, lcn + count); false when the bitmap cannot be read.
    bool CountFree(std::uint64_t lcn, std::uint64_t count, std::uint64_t* free);
    bool LoadBlock(std::uint64_t block);

    static constexpr std::uint32_t blockBytes = 64 * 1024;
    std::unique_ptr<ntfs::MftRecord> record_;
    ntfs::Attribute* bitmap_ = nullptr;
    std::uint64_t bitmapBytes_ = 0;
    std::vector<std::uint8_t> block_;
    std::uint64_t loadedBlock_ = ~std::uint64_t{0};
};

}  // namespace recovery
