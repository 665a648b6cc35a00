#pragma once

#include "ntfs/Layout.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace ntfs {
class MftRecord;
}

namespace recovery {

// The clusters that deleted records claim through the runs of their non-resident attributes, and
// which of them two deleted files claim at once. Of two such files the one that wrote last holds
// the shared clusters, so the other's bytes there are gone; where the volume cannot tell which
// wrote last, either may hold them (see Later). Memory is linear in the runs added. Filling it is
// for one thread at a time (each thread can fill a map of its own, merged afterwards); once
// Resolve has returned, the queries can be made from any number of threads.
class ClaimMap {
public:
    // Clusters of `record` lost to another deleted file.
    struct Loss {
        std::uint64_t lcn = 0;
        std::uint64_t count = 0;
        ntfs::RecordNumber holder = ntfs::noRecord;  // the file that holds them now
        bool uncertain = false;                      // the times cannot tell: `holder` may as well have lost them
    };

    // What a record shows of when its file last wrote; 0 where it shows nothing.
    struct Evidence {
        std::uint64_t logSequence = 0;  // the record's $LogFile sequence number
        std::uint64_t changed = 0;      // $STANDARD_INFORMATION's time of the record's last change
        std::uint64_t written = 0;      // the later of its creation and modification times
    };

    // Adds the clusters that every non-resident attribute of deleted record `number` holds data
    // in (sparse runs hold none, nor clusters past an attribute's initialized size), claimed for
    // the file the record belongs to: its base record's for an extension record.
    void AddRecord(ntfs::RecordNumber number, const ntfs::MftRecord& record);
    // What `record` shows of when its file last wrote.
    static Evidence EvidenceOf(const ntfs::MftRecord& record);
    // Calls `visit` with each claim added so far: the file, its evidence and its clusters.
    template <typename Visit>
    void ForEachClaim(Visit visit) const {
        for (const Claim& c : claims_) visit(c.record, c.evidence, c.lcn, c.end - c.lcn);
    }
    // Adds clusters [lcn, lcn + count) for `file`.
    void Add(ntfs::RecordNumber file, const Evidence& evidence, std::uint64_t lcn, std::uint64_t count);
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

    // Which of two files wrote last: 1 for `a`, -1 for `b`, 0 when the evidence is missing, equal
    // or contradictory. The $LogFile sequence numbers decide when both records have one (no user
    // tool sets them) and the change times do not say otherwise; without them, the change times
    // and the written times must agree, since copy and archive tools set the latter at will.
    static int Later(const Evidence& a, const Evidence& b);

private:
    struct Claim {
        std::uint64_t lcn;
        std::uint64_t end;  // one past the last cluster
        ntfs::RecordNumber record;
        Evidence evidence;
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
