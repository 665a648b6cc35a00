/*
 * Turns the run lists of deleted records into cluster claims and finds where two files claim the
 * same clusters. AddRecord decodes runs and hands them to Add, and Merge joins maps filled apart;
 * both paths just append to claims_. Resolve then sorts the claims, sweeps them once in cluster
 * order, and leaves losses_ and claimed_ sorted by record so that the queries can binary search
 * them. Adding or merging afterwards clears resolved_, and the loss queries report nothing until
 * Resolve runs again.
 */
#include "recovery/ClaimMap.h"

#include "ntfs/MftRecord.h"
#include "ntfs/NonResidentAttribute.h"
#include "ntfs/VolumeReader.h"

#include <algorithm>

namespace recovery {

namespace {
// A claim is held against at most this many others over the same clusters, so that a hostile
// volume whose records all name one run cannot make the comparison quadratic.
constexpr std::size_t maxRivals = 64;
}  // namespace

// With log sequences 900 and 700 the answer is 1, unless the change times say -1: then the two
// contradict each other and it is 0.
int ClaimMap::Later(const Evidence& a, const Evidence& b) {
    // A zero on either side means no evidence, so it compares as equal rather than as the oldest
    // time.
    auto order = [](std::uint64_t x, std::uint64_t y) { return x == 0 || y == 0 ? 0 : x > y ? 1 : x < y ? -1 : 0; };
    const int changed = order(a.changed, b.changed);
    if (const int logged = order(a.logSequence, b.logSequence); logged != 0) return changed == -logged ? 0 : logged;
    const int written = order(a.written, b.written);
    // A missing time counts as disagreement: changed 1 with written 0 gives 0.
    return changed == written ? changed : 0;
}

ClaimMap::Evidence ClaimMap::EvidenceOf(const ntfs::MftRecord& record) {
    ClaimMap::Evidence e;
    e.logSequence = record.Bytes().U64(ntfs::record::logSequenceOffset);
    record.ForEachAttribute([&e](ntfs::ByteView a) {
        if (a.U32(ntfs::attr::typeOffset) != ntfs::attr::standardInformation) return true;
        if (a.U8(ntfs::attr::nonResidentOffset) != 0 || !a.Has(0, ntfs::attr::residentHeaderSize)) return false;
        const ntfs::ByteView value = a.Sub(a.U16(ntfs::attr::valueOffsetOffset), a.U32(ntfs::attr::valueLengthOffset));
        // The change time lies after the creation and modification times, so room for it is room
        // for all three. A shorter value leaves the times at 0, meaning unknown.
        if (value.Has(ntfs::stdinfo::changeTimeOffset, 8)) {
            e.written = std::max(value.U64(ntfs::stdinfo::creationTimeOffset),
                                 value.U64(ntfs::stdinfo::modificationTimeOffset));
            e.changed = value.U64(ntfs::stdinfo::changeTimeOffset);
        }
        return false;
    });
    return e;
}

void ClaimMap::AddRecord(ntfs::RecordNumber number, const ntfs::MftRecord& record) {
    // The mask drops the sequence number in the reference's upper bits; what is left is 0 for a
    // record that is its own base.
    const std::uint64_t base = record.Bytes().U64(ntfs::record::baseRecordOffset) & ntfs::record::referenceMask;
    const ntfs::RecordNumber file = base != 0 ? base : number;
    const Evidence evidence = EvidenceOf(record);
    // Without a volume the cluster size is unknown, and the runs are then claimed whole, with no
    // limit from the initialized size.
    const std::uint32_t clusterSize = record.volume ? record.volume->clusterSize : 0;
    record.ForEachAttribute([&](ntfs::ByteView a) {
        if (a.U8(ntfs::attr::nonResidentOffset) == 0 || !ntfs::NonResidentAttribute::Fits(a)) return true;
        // Only the extent that maps VCN 0 carries the sizes; the others are claimed whole.
        std::uint64_t vcn = a.U64(ntfs::attr::firstVcnOffset);
        std::uint64_t held = ~std::uint64_t{0};  // VCNs that hold initialized bytes
        if (vcn == 0 && clusterSize != 0)
            held =
                ntfs::NonResidentAttribute::InitializedClusters(a.U64(ntfs::attr::initializedSizeOffset), clusterSize);
        const std::size_t start = a.U16(ntfs::attr::runListOffsetOffset);
        const ntfs::ByteView list = a.Sub(start, a.Size() - start);
        std::uint64_t lcn = 0;  // unsigned, so that a hostile delta cannot overflow
        std::size_t cursor = 0;
        ntfs::NonResidentAttribute::DecodedRun run;
        // Ends at the initialized size, at the zero byte that closes a run list, or at a run that
        // does not decode. Claims made before a bad run are kept.
        while (vcn < held && list.U8(cursor) != 0 && ntfs::NonResidentAttribute::DecodeRun(list, &cursor, &run)) {
            // Each delta counts from the previous run's start: 1000 and then -200 gives 800, the
            // unsigned sum wrapping to the right value.
            lcn += static_cast<std::uint64_t>(run.offsetDelta);
            if (static_cast<std::int64_t>(lcn) < 0) break;
            // With held 10, vcn 8 and a run of 5, just 2 clusters are claimed. The loop condition
            // keeps held - vcn from going below zero.
            const std::uint64_t clusters = std::min(run.length, held - vcn);
            if (!run.sparse && clusters != 0) Add(file, evidence, lcn, clusters);
            // A length that would wrap the VCN round sets it to held, which ends the loop.
            vcn = vcn + run.length < vcn ? held : vcn + run.length;
        }
        return true;
    });
}

void ClaimMap::Add(ntfs::RecordNumber file, const Evidence& evidence, std::uint64_t lcn, std::uint64_t count) {
    // A range that would wrap is cut at the largest value, so that end never falls below lcn.
    const std::uint64_t end = lcn + count < lcn ? ~std::uint64_t{0} : lcn + count;
    claims_.push_back({lcn, end, file, evidence});
    resolved_ = false;
}

void ClaimMap::Merge(ClaimMap&& other) {
    // Merging a map into itself would otherwise clear its own claims below.
    if (&other == this) return;
    if (claims_.empty())
        claims_ = std::move(other.claims_);
    else
        claims_.insert(claims_.end(), other.claims_.begin(), other.claims_.end());
    // A moved-from vector may hold anything, so it is cleared in either case.
    other.claims_.clear();
    other.losses_.clear();
    other.claimed_.clear();
    other.resolved_ = false;
    resolved_ = false;
}

void ClaimMap::Resolve() {
    // Clusters by record, summed. A scan adds its files in record order, so this is one pass.
    claimed_.clear();
    for (const Claim& c : claims_) claimed_.emplace_back(c.record, c.end - c.lcn);
    // Comparing records alone is enough here: the order of one record's entries does not change
    // their sum.
    if (!std::is_sorted(claimed_.begin(), claimed_.end(),
                        [](const auto& a, const auto& b) { return a.first < b.first; }))
        std::sort(claimed_.begin(), claimed_.end());
    // Sums neighbours in place: (5, 10), (5, 4), (9, 3) becomes (5, 14), (9, 3). The write
    // position never passes the read position.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < claimed_.size(); ++i) {
        if (kept != 0 && claimed_[kept - 1].first == claimed_[i].first)
            claimed_[kept - 1].second += claimed_[i].second;
        else
            claimed_[kept++] = claimed_[i];
    }
    claimed_.resize(kept);

    std::sort(claims_.begin(), claims_.end(),
              [](const Claim& a, const Claim& b) { return a.lcn != b.lcn ? a.lcn < b.lcn : a.record < b.record; });
    losses_.clear();
    // Sweep in cluster order, holding the claims that reach past the current start.
    std::vector<const Claim*> active;
    // The active list points into claims_, so claims_ must not change during the sweep.
    for (const Claim& c : claims_) {
        // Ends are exclusive, so a claim that stops where this one starts shares nothing with it.
        // Those left started no later and reach past c.lcn.
        std::erase_if(active, [&](const Claim* a) { return a->end <= c.lcn; });
        // Beyond the limit, the claims that entered the active list last are the ones compared.
        for (std::size_t i = active.size() > maxRivals ? active.size() - maxRivals : 0; i < active.size(); ++i) {
            const Claim& a = *active[i];
            if (a.record == c.record) continue;  // a file whose own runs repeat a cluster
            const std::uint64_t from = c.lcn;
            // For [100, 200) and [150, 300) the shared range is [150, 200), 50 clusters.
            const std::uint64_t to = std::min(a.end, c.end);
            const int later = Later(a.evidence, c.evidence);
            const bool tie = later == 0;
            // On a tie the earlier claim is named the loser, and the mirrored entry below gives
            // the other file the same uncertain loss.
            const Claim& loser = later > 0 ? c : a;
            const Claim& winner = &loser == &a ? c : a;
            losses_.push_back({loser.record, {from, to - from, winner.record, tie}});
            if (tie) losses_.push_back({winner.record, {from, to - from, loser.record, true}});
        }
        active.push_back(&c);
    }
    std::sort(losses_.begin(), losses_.end(), [](const LossOf& a, const LossOf& b) {
        return a.loser != b.loser ? a.loser < b.loser : a.loss.lcn < b.loss.lcn;
    });
    resolved_ = true;
}

std::vector<ClaimMap::Loss> ClaimMap::LossesOf(ntfs::RecordNumber record) const {
    std::vector<Loss> out;
    if (!resolved_) return out;
    auto it = std::lower_bound(losses_.begin(), losses_.end(), record,
                               [](const LossOf& l, ntfs::RecordNumber r) { return l.loser < r; });
    for (; it != losses_.end() && it->loser == record; ++it) out.push_back(it->loss);
    return out;
}

// Losses of [100, 150) and [120, 170) give 50 and then 20, since the second counts from 150: 70 in
// all.
std::uint64_t ClaimMap::LostClusters(ntfs::RecordNumber record) const {
    std::uint64_t lost = 0;
    std::uint64_t reached = 0;  // losses come in cluster order: count each cluster once
    for (const Loss& l : LossesOf(record)) {
        const std::uint64_t from = std::max(l.lcn, reached);
        const std::uint64_t to = l.lcn + l.count;
        if (to > from) lost += to - from;
        reached = std::max(reached, to);
    }
    return lost;
}

// Looks for a first entry without copying the losses. An uncertain loss counts too.
bool ClaimMap::Lost(ntfs::RecordNumber record) const {
    if (!resolved_ || losses_.empty()) return false;
    auto it = std::lower_bound(losses_.begin(), losses_.end(), record,
                               [](const LossOf& l, ntfs::RecordNumber r) { return l.loser < r; });
    return it != losses_.end() && it->loser == record;
}

std::uint64_t ClaimMap::ClaimedClusters(ntfs::RecordNumber record) const {
    // Paired with 0, the key sorts no later than the record's own entry, whatever its sum. A
    // cluster that the record's runs repeat is counted as often as it is claimed.
    auto it = std::lower_bound(claimed_.begin(), claimed_.end(), std::make_pair(record, std::uint64_t{0}));
    return it != claimed_.end() && it->first == record ? it->second : 0;
}

}  // namespace recovery
