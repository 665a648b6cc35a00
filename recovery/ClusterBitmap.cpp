#include "recovery/ClusterBitmap.h"

#include "ntfs/MftRecord.h"
#include "ntfs/NonResidentAttribute.h"
#include "ntfs/VolumeReader.h"

#include <algorithm>
#include <bit>

namespace recovery {

ClusterBitmap::ClusterBitmap(ntfs::VolumeReader& volume) : record_(std::make_unique<ntfs::MftRecord>(volume)) {
    record_->attributeMask = ntfs::mask::recovery;
    if (record_->Load(ntfs::sysrec::bitmap) && record_->ParseAttributes()) {
        bitmap_ = record_->FindDataStream(nullptr);
        if (bitmap_) bitmapBytes_ = bitmap_->GetDataSize(nullptr);
    }
}

ClusterBitmap::~ClusterBitmap() = default;

bool ClusterBitmap::LoadBlock(std::uint64_t block) {
    if (block == loadedBlock_) return true;
    const std::uint64_t offset = block * blockBytes;
    if (!bitmap_ || offset >= bitmapBytes_) return false;
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(blockBytes, bitmapBytes_ - offset));
    block_.resize(length);
    std::uint32_t got = 0;
    if (!bitmap_->ReadData(offset, block_.data(), length, &got) || got != length) {
        loadedBlock_ = ~std::uint64_t{0};
        return false;
    }
    loadedBlock_ = block;
    return true;
}

bool ClusterBitmap::CountFree(std::uint64_t lcn, std::uint64_t count, std::uint64_t* free) {
    const std::uint64_t bitsPerBlock = std::uint64_t{blockBytes} * 8;
    while (count > 0) {
        if (!LoadBlock(lcn / bitsPerBlock)) return false;
        std::uint64_t bit = lcn % bitsPerBlock;
        const std::uint64_t end = std::min<std::uint64_t>(bit + count, std::uint64_t{block_.size()} * 8);
        if (end <= bit) return false;
        const std::uint64_t span = end - bit;
        // Bit by bit to the next byte boundary, then whole bytes.
        for (; bit < end && bit % 8 != 0; ++bit) *free += !((block_[bit / 8] >> (bit % 8)) & 1);
        for (; bit + 8 <= end; bit += 8) *free += 8 - std::popcount(static_cast<unsigned>(block_[bit / 8]));
        for (; bit < end; ++bit) *free += !((block_[bit / 8] >> (bit % 8)) & 1);
        lcn += span;
        count -= span;
    }
    return true;
}

bool ClusterBitmap::InUse(std::uint64_t lcn, std::uint64_t count,
                          const std::function<void(std::uint64_t lcn, std::uint64_t count)>& span) {
    const std::uint64_t bitsPerBlock = std::uint64_t{blockBytes} * 8;
    std::uint64_t runStart = 0, runLength = 0;  // the stretch in use being gathered
    auto flush = [&] {
        if (runLength != 0) span(runStart, runLength);
        runLength = 0;
    };
    while (count > 0) {
        if (!LoadBlock(lcn / bitsPerBlock)) {
            flush();
            return false;
        }
        std::uint64_t bit = lcn % bitsPerBlock;
        const std::uint64_t end = std::min<std::uint64_t>(bit + count, std::uint64_t{block_.size()} * 8);
        if (end <= bit) {
            flush();
            return false;
        }
        const std::uint64_t base = lcn - bit;
        while (bit < end) {
            // Whole free bytes, the usual case for a deleted file, are passed over at once.
            if (bit % 8 == 0 && bit + 8 <= end && block_[bit / 8] == 0) {
                flush();
                bit += 8;
                continue;
            }
            if ((block_[bit / 8] >> (bit % 8)) & 1) {
                if (runLength == 0) runStart = base + bit;
                ++runLength;
            } else {
                flush();
            }
            ++bit;
        }
        count -= end - lcn % bitsPerBlock;
        lcn = base + end;
    }
    flush();
    return true;
}

int ClusterBitmap::FreeShare(ntfs::Attribute& stream) {
    auto* runs = dynamic_cast<ntfs::NonResidentAttribute*>(&stream);
    if (!runs) return 100;
    std::uint64_t total = 0;
    std::uint64_t free = 0;
    for (ntfs::DataRun* run = runs->runs.First(); run; run = runs->runs.Next()) {
        if (run->Sparse() || run->clusters == 0) continue;
        total += run->clusters;
        if (!CountFree(static_cast<std::uint64_t>(run->lcn), run->clusters, &free)) return -1;
    }
    if (total == 0) return 100;
    return static_cast<int>(free * 100 / total);
}

}  // namespace recovery
