#include "recovery/UnreadClusters.h"

#include "ntfs/NonResidentAttribute.h"
#include "ntfs/VolumeReader.h"
#include "os/Device.h"

#include <algorithm>

namespace recovery {

namespace {

// Calls `each(byte offset, bytes)` for every stored run of the stream's initialized clusters.
template <typename Each>
void ForEachRun(const ntfs::VolumeReader& volume, ntfs::NonResidentAttribute& runs, Each&& each) {
    const std::uint64_t held = runs.InitializedClusters();
    for (std::size_t i = 0; i < runs.runs.Count(); ++i) {
        const ntfs::DataRun& run = *runs.runs.At(i);
        if (run.Sparse() || run.startVcn >= held || run.lcn < 0) continue;
        const std::uint64_t clusters = std::min(run.clusters, held - run.startVcn);
        if (clusters == 0) continue;
        each(static_cast<std::uint64_t>(run.lcn) * volume.clusterSize, clusters * volume.clusterSize);
    }
}

}  // namespace

bool UnreadClusters::Touch(ntfs::VolumeReader& volume, ntfs::Attribute& stream) {
    ntfs::NonResidentAttribute* runs = stream.AsNonResident();
    os::Device* device = volume.Device();
    if (!runs || !device) return false;
    bool touched = false;
    ForEachRun(volume, *runs, [&](std::uint64_t at, std::uint64_t bytes) {
        if (!touched && device->Unread(at, std::min(bytes, device->Size() - std::min(at, device->Size()))))
            touched = true;
    });
    return touched;
}

void UnreadClusters::Collect(const ntfs::VolumeReader& volume, ntfs::Attribute& stream, std::vector<Bytes>* out) {
    ntfs::NonResidentAttribute* runs = stream.AsNonResident();
    if (!runs) return;
    ForEachRun(volume, *runs, [out](std::uint64_t at, std::uint64_t bytes) { out->push_back({at, at + bytes}); });
}

void UnreadClusters::CollectRecord(const ntfs::VolumeReader& volume, ntfs::RecordNumber number,
                                   std::vector<Bytes>* out) {
    const std::uint64_t size = volume.fileRecordSize;
    if (size == 0 || volume.clusterSize == 0) return;
    ntfs::NonResidentAttribute* mft = volume.mftData ? volume.mftData->AsNonResident() : nullptr;
    if (!mft) {
        out->push_back({volume.mftOffset + number * size, volume.mftOffset + (number + 1) * size});
        return;
    }
    // A record lies in one cluster, or spans whole clusters that may sit in two runs.
    const std::uint64_t first = number * size, last = first + size;
    for (std::size_t i = 0; i < mft->runs.Count(); ++i) {
        const ntfs::DataRun& run = *mft->runs.At(i);
        if (run.Sparse() || run.lcn < 0) continue;
        const std::uint64_t begin = run.startVcn * volume.clusterSize, end = begin + run.clusters * volume.clusterSize;
        const std::uint64_t from = std::max(first, begin), to = std::min(last, end);
        if (from < to) {
            const std::uint64_t at = static_cast<std::uint64_t>(run.lcn) * volume.clusterSize + (from - begin);
            out->push_back({at, at + (to - from)});
        }
    }
}

}  // namespace recovery
