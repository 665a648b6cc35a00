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
};

}  // namespace ntfs
