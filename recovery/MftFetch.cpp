/*
 * Turns the runs of $MFT into byte extents, which one thread reads in order while front_ tells the
 * workers how far it has come. A worker waits on that front only when its records are neither
 * behind it nor in the cache.
 */
#include "recovery/MftFetch.h"

#include "ntfs/NonResidentAttribute.h"
#include "ntfs/VolumeReader.h"
#include "os/Device.h"

#include <algorithm>

namespace recovery {

MftFetch::MftFetch(const ntfs::VolumeReader& volume) : device_(*volume.Device()), recordSize_(volume.fileRecordSize) {
    const ntfs::NonResidentAttribute* mft = volume.mftData ? volume.mftData->AsNonResident() : nullptr;
    const std::uint64_t cluster = volume.clusterSize;
    if (!mft || cluster == 0) return;
    std::uint64_t vcn = 0;
    for (std::size_t i = 0; i < mft->runs.Count(); ++i) {
        const ntfs::DataRun& run = *mft->runs.At(i);
        // A negative LCN becomes a number above kFar here, so the run gets no extent.
        const auto lcn = static_cast<std::uint64_t>(run.lcn);
        // From a run out of order or beyond any device on, the workers read for themselves.
        if (run.startVcn != vcn || run.clusters > kFar / cluster || vcn > kFar / cluster) return;
        if (!run.Sparse() && lcn <= kFar / cluster)
            extents_.push_back({vcn * cluster, lcn * cluster, run.clusters * cluster});
        // Counted for a skipped run too: the gap it leaves in extents_ makes Cached answer false.
        vcn += run.clusters;
    }
}

void MftFetch::Run(const std::atomic<bool>& over) {
    for (const Extent& e : extents_) {
        const bool read = device_.Fetch(e.at, e.bytes, [&](std::uint64_t done) {
            front_.MoveTo(e.mft + done);
            return !over;
        });
        if (!read || over) break;
    }
    // Reached after a failed read or an early end as well; without it, workers waiting for later
    // bytes would never wake.
    front_.MoveTo(UINT64_MAX);
}

void MftFetch::WaitForRecords(const os::Device& device, std::uint64_t first, std::uint64_t end) {
    const std::uint64_t from = first * recordSize_, to = end * recordSize_;
    if (!front_.Reached(to) && !Cached(device, from, to)) front_.WaitFor(to);
}

bool MftFetch::Cached(const os::Device& device, std::uint64_t from, std::uint64_t to) const {
    for (const Extent& e : extents_) {
        if (from >= to) return true;
        if (from < e.mft) return false;  // a sparse run: the fetch tells when it is past it
        if (from - e.mft >= e.bytes) continue;
        // A range may span extents: with extents [0, 4096) and [4096, 12288), bytes 2048 to 8192
        // are looked up as 2048 bytes, then 4096.
        const std::uint64_t end = std::min(to, e.mft + e.bytes);
        if (!device.Cached(e.at + (from - e.mft), end - from)) return false;
        from = end;
    }
    return from >= to;
}

}  // namespace recovery
