#pragma once

#include <cstdint>

namespace ntfs {

// One decoded element of a run list: `clusters` clusters from `lcn` (-1 for a sparse run)
// holding the virtual clusters startVcn..lastVcn of the stream.
struct DataRun {
    std::int64_t lcn = -1;
    std::uint64_t clusters = 0;
    std::uint64_t startVcn = 0;
    std::uint64_t lastVcn = 0;

    bool Sparse() const { return lcn == -1; }
    // Clusters of the run that lie below virtual cluster `end`, from its start; 0 for a sparse run.
    std::uint64_t ClustersBelow(std::uint64_t end) const {
        if (Sparse() || startVcn >= end) return 0;
        return clusters < end - startVcn ? clusters : end - startVcn;
    }
};

}  // namespace ntfs
