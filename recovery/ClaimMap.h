#pragma once

#include "ntfs/Layout.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace ntfs {
class NonResidentAttribute;
}

namespace recovery {

// The clusters that deleted files claim through their runs, and which of them two deleted files
// claim at once. Of two such files the one whose data was written last holds the shared clusters
// (the later of its $STANDARD_INFORMATION creation and modification times: a copied file keeps
// an old modification time but gets a new creation time), so the other's bytes there are gone.
// Memory is linear in the runs added. Filling it is for one thread at a time (each thread can
// fill a map of its own, merged afterwards); once Resolve has returned, the queries can be made
// from any number of threads.
class ClaimMap {
public:
    // Clusters of `record` lost to another deleted file.
    struct Loss {
        std::uint64_t lcn = 0;
        std::uint64_t count = 0;
        ntfs::RecordNumber holder = ntfs::noRecord;  // the file that holds them now
        bool uncertain = false;                      // the times cannot tell: `holder` may as well have lost them
    };

    // Adds the clusters of `stream` (sparse runs hold none), the unnamed data of deleted file
    // `record`, whose data was last written at `written`.
    void Add(ntfs::RecordNumber record, std::uint64_t written, const ntfs::NonResidentAttribute& stream);
    // Takes over the claims of `other` (left empty), as if they had been added here.
    void Merge(ClaimMap&& other);
    // Finds the overlaps; call once every file is added, before the queries.
    void Resolve();

    // What `record` lost, by cluster, in cluster order (ranges may overlap when several files
    // took the same clusters).
    std::vector<Loss> LossesOf(ntfs::RecordNumber record) const;
    // Clusters of `record` that another deleted file holds or may hold, each counted once.
    std::uint64_t LostClusters(ntfs::RecordNumber record) const;
    // True when `record` lost clusters to another deleted file: a cheaper question than the others.
    bool Lost(ntfs::RecordNumber record) const;
    // Clusters `record` claims.
    std::uint64_t ClaimedClusters(ntfs::RecordNumber record) const;

    // The later of the stored creation and modification times: when the data was last written.
    static std::uint64_t WrittenTime(std::uint64_t created, std::uint64_t modified);

private:
    struct Claim {
        std::uint64_t lcn;
        std::uint64_t end;  // one past the last cluster
        ntfs::RecordNumber record;
        std::uint64_t written;
    };
    struct LossOf {
        ntfs::RecordNumber loser;
        Loss loss;
    };

    std::vector<Claim> claims_;
    std::vector<LossOf> losses_;                                         // by loser, then cluster, after Resolve
    std::vector<std::pair<ntfs::RecordNumber, std::uint64_t>> claimed_;  // clusters by record, after Resolve
    bool resolved_ = false;
};

}  // namespace recovery
