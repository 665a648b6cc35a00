/*
 * Finds clusters claimed by more than one deleted file and decides which file lost them. Add and
 * Merge only collect claims and mark the results stale; Resolve then sorts the claims, sweeps them
 * for overlaps and leaves losses and totals sorted by record. The queries search those sorted
 * lists, which is why Resolve must come between the last addition and the first query.
 */
#include "recovery/ClaimMap.h"

#include "ntfs/NonResidentAttribute.h"

#include <algorithm>

namespace recovery {

namespace {
// A claim is held against at most this many others over the same clusters, so that a hostile
// volume whose records all name one run cannot make the comparison quadratic.
constexpr std::size_t maxRivals = 64;
}  // namespace

std::uint64_t ClaimMap::WrittenTime(std::uint64_t created, std::uint64_t modified) {
    return std::max(created, modified);
}

void ClaimMap::Add(ntfs::RecordNumber record, std::uint64_t written, const ntfs::NonResidentAttribute& stream) {
    for (std::uint32_t i = 0; i < stream.runs.Count(); ++i) {
        const ntfs::DataRun& run = *stream.runs.At(i);
        if (run.Sparse() || run.clusters == 0) continue;
        const auto lcn = static_cast<std::uint64_t>(run.lcn);
        // Ends are exclusive. A run whose end would wrap past 64 bits is clamped to the maximum,
        // so that end stays above lcn.
        const std::uint64_t end = lcn + run.clusters < lcn ? ~std::uint64_t{0} : lcn + run.clusters;
        claims_.push_back({lcn, end, record, written});
    }
    resolved_ = false;
}

void ClaimMap::Merge(ClaimMap&& other) {
    // Merging a map into itself would otherwise clear its own claims.
    if (&other == this) return;
    if (claims_.empty())
        claims_ = std::move(other.claims_);
    else
        claims_.insert(claims_.end(), other.claims_.begin(), other.claims_.end());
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
    // Comparing records alone is enough here: the merging below needs equal records side by side,
    // in whatever order.
    if (!std::is_sorted(claimed_.begin(), claimed_.end(),
                        [](const auto& a, const auto& b) { return a.first < b.first; }))
        std::sort(claimed_.begin(), claimed_.end());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < claimed_.size(); ++i) {
        // Compacts in place; kept never passes i, so no unread entry is overwritten.
        if (kept != 0 && claimed_[kept - 1].first == claimed_[i].first)
            claimed_[kept - 1].second += claimed_[i].second;
        else
            claimed_[kept++] = claimed_[i];
    }
    claimed_.resize(kept);

    // The sweep depends on this order: every active claim starts at or before the current one.
    std::sort(claims_.begin(), claims_.end(),
              [](const Claim& a, const Claim& b) { return a.lcn != b.lcn ? a.lcn < b.lcn : a.record < b.record; });
    losses_.clear();
    // Sweep in cluster order, holding the claims that reach past the current start.
    std::vector<const Claim*> active;
    for (const Claim& c : claims_) {
        // Ends are exclusive, so a claim ending exactly where this one starts does not overlap it.
        // The pointers stay valid because claims_ is not changed during the sweep.
        std::erase_if(active, [&](const Claim* a) { return a->end <= c.lcn; });
        // When more are active, the ones added last are compared.
        for (std::size_t i = active.size() > maxRivals ? active.size() - maxRivals : 0; i < active.size(); ++i) {
            const Claim& a = *active[i];
            if (a.record == c.record) continue;  // a file whose own runs repeat a cluster
            // The overlap starts at c, the later start. With a = [100, 200) written at 5 and c =
            // [150, 300) written at 9, a loses 50 clusters from 150 to c.
            const std::uint64_t from = c.lcn;
            const std::uint64_t to = std::min(a.end, c.end);
            const bool tie = a.written == c.written;
            const Claim& loser = a.written < c.written ? a : c;
            const Claim& winner = &loser == &a ? c : a;
            losses_.push_back({loser.record, {from, to - from, winner.record, tie}});
            // On equal times both files get an uncertain loss naming the other, so neither is
            // reported as intact.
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
    // Claims added since the last Resolve make the list stale, so the answer is empty until it
    // runs again.
    if (!resolved_) return out;
    auto it = std::lower_bound(losses_.begin(), losses_.end(), record,
                               [](const LossOf& l, ntfs::RecordNumber r) { return l.loser < r; });
    for (; it != losses_.end() && it->loser == record; ++it) out.push_back(it->loss);
    return out;
}

std::uint64_t ClaimMap::LostClusters(ntfs::RecordNumber record) const {
    std::uint64_t lost = 0;
    std::uint64_t reached = 0;  // losses come in cluster order: count each cluster once
    for (const Loss& l : LossesOf(record)) {
        // Losses of 50 clusters at 100 and 50 at 120 count 50, then only 150 to 170, in all 70.
        const std::uint64_t from = std::max(l.lcn, reached);
        const std::uint64_t to = l.lcn + l.count;
        if (to > from) lost += to - from;
        reached = std::max(reached, to);
    }
    return lost;
}

bool ClaimMap::Lost(ntfs::RecordNumber record) const {
    if (!resolved_ || losses_.empty()) return false;
    auto it = std::lower_bound(losses_.begin(), losses_.end(), record,
                               [](const LossOf& l, ntfs::RecordNumber r) { return l.loser < r; });
    return it != losses_.end() && it->loser == record;
}

std::uint64_t ClaimMap::ClaimedClusters(ntfs::RecordNumber record) const {
    // Zero is the lowest possible count, so the search lands on the record's entry if it has one.
    auto it = std::lower_bound(claimed_.begin(), claimed_.end(), std::make_pair(record, std::uint64_t{0}));
    return it != claimed_.end() && it->first == record ? it->second : 0;
}

}  // namespace recovery
