#pragma once

#include "recovery/ReadFront.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace ntfs {
class VolumeReader;
}
namespace os {
class Device;
}

namespace recovery {

// $MFT read into the system's cache from its start in large pieces by one thread, ahead of the
// workers that scan its records. From a cold disk, many threads reading chunks of $MFT each
// would make the disk serve small requests out of order; warm, each chunk's worker looks into
// the cache for itself rather than wait for this thread to be given a CPU.
class MftFetch {
public:
    // $MFT's runs on `volume`'s device, which must outlive the fetch.
    explicit MftFetch(const ntfs::VolumeReader& volume);

    // On the fetching thread: fetches the runs in order until done, `over`, or a part that cannot
    // be read; then lets every waiter through.
    void Run(const std::atomic<bool>& over);

    // On a worker: returns once records [first, end) can be read without asking the disk out
    // of order: fetched by now, or in `device`'s cache already.
    void WaitForRecords(const os::Device& device, std::uint64_t first, std::uint64_t end);

private:
    struct Extent {
        std::uint64_t mft = 0;  // byte of $MFT
        std::uint64_t at = 0;   // byte of the volume
        std::uint64_t bytes = 0;
    };
    // Whether bytes [from, to) of $MFT are all in `device`'s cache already.
    bool Cached(const os::Device& device, std::uint64_t from, std::uint64_t to) const;

    static constexpr std::uint64_t kFar = UINT64_MAX / 2;

    os::Device& device_;
    std::uint64_t recordSize_;
    std::vector<Extent> extents_;
    ReadFront front_;  // bytes of $MFT fetched
};

}  // namespace recovery
