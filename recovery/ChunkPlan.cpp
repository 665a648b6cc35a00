#include "recovery/ChunkPlan.h"

#include "ntfs/NonResidentAttribute.h"
#include "ntfs/VolumeReader.h"

#include <algorithm>

namespace recovery {

ChunkPlan::ChunkPlan(const ntfs::VolumeReader& volume, std::uint64_t chunk, std::uint64_t blockBytes) {
    const std::uint64_t total = volume.RecordCount();
    chunk = std::max<std::uint64_t>(chunk, 1);
    const std::uint64_t chunks = (total + chunk - 1) / chunk;
    starts_.resize(chunks + 1);
    for (std::uint64_t i = 0; i < chunks; ++i) starts_[i] = std::min(total, Start(volume, i, chunk, blockBytes));
    starts_[chunks] = total;
}

std::uint64_t ChunkPlan::Start(const ntfs::VolumeReader& volume, std::uint64_t index, std::uint64_t chunk,
                               std::uint64_t blockBytes) {
    const std::uint64_t nominal = index * chunk;
    const auto* mft = dynamic_cast<const ntfs::NonResidentAttribute*>(volume.mftData);
    const std::uint64_t recordSize = volume.fileRecordSize;
    const std::uint64_t clusterSize = volume.clusterSize;
    if (index == 0 || !mft || recordSize == 0 || clusterSize == 0 || blockBytes == 0) return nominal;
    const std::uint64_t at = nominal * recordSize;
    const std::uint64_t vcn = at / clusterSize;
    std::size_t lo = 0;
    for (std::size_t hi = mft->runs.Count(); lo < hi;) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (mft->runs.At(mid)->lastVcn < vcn)
            lo = mid + 1;
        else
            hi = mid;
    }
    const ntfs::DataRun* run = mft->runs.At(lo);
    if (!run || run->Sparse() || vcn < run->startVcn) return nominal;
    const std::uint64_t lcn = static_cast<std::uint64_t>(run->lcn) + (vcn - run->startVcn);
    const std::uint64_t byte = lcn * clusterSize + at % clusterSize;
    const std::uint64_t shift = (blockBytes - byte % blockBytes) % blockBytes;
    if (shift % recordSize != 0 || shift / recordSize >= chunk) return nominal;
    if ((at + shift) / clusterSize > run->lastVcn) return nominal;
    return nominal + shift / recordSize;
}

}  // namespace recovery
