#pragma once

#include <cstdint>
#include <vector>

namespace ntfs {
class VolumeReader;
}

namespace recovery {

// How a volume's records are cut into chunks for workers: about `chunk` records each, every
// chunk but the first starting on a read-ahead block of the volume, so that no block is read by
// two threads and a worker's blocks hold its own chunk's records.
class ChunkPlan {
public:
    ChunkPlan(const ntfs::VolumeReader& volume, std::uint64_t chunk, std::uint64_t blockBytes);

    std::uint64_t Count() const { return starts_.size() - 1; }
    // Records [First(i), End(i)) make chunk i.
    std::uint64_t First(std::uint64_t index) const { return starts_[index]; }
    std::uint64_t End(std::uint64_t index) const { return starts_[index + 1]; }
    // Records of the volume: End of the last chunk.
    std::uint64_t Total() const { return starts_.back(); }

    // The first record of chunk `index`: index x chunk, moved on to the first record that starts a
    // block of `blockBytes` on the volume when that lies in the same run of $MFT and this chunk.
    static std::uint64_t Start(const ntfs::VolumeReader& volume, std::uint64_t index, std::uint64_t chunk,
                               std::uint64_t blockBytes);

private:
    std::vector<std::uint64_t> starts_;  // of each chunk, then the end of the last
};

}  // namespace recovery
