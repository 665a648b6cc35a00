#include "recovery/OlderGeneration.h"

#include "ntfs/MftRecord.h"
#include "ntfs/NonResidentAttribute.h"
#include "ntfs/VolumeReader.h"
#include "recovery/ClusterBitmap.h"
#include "recovery/Recoverer.h"

#include <algorithm>

namespace recovery {

namespace {

constexpr std::uint64_t most = ~std::uint64_t{0};
// Clusters and cluster numbers past this cannot lie on any volume: their byte offsets would not fit.
constexpr std::uint64_t farCluster = std::uint64_t{1} << 42;

// Calls `visit(begin, end, fileOffset)` with the volume's bytes each run of `stream` holds
// initialized data in, and where they lie in the stream.
template <typename Visit>
void ForEachStoredExtent(const ntfs::NonResidentAttribute& stream, Visit visit) {
    const std::uint64_t c = stream.clusterSize;
    const std::uint64_t held = stream.InitializedClusters();
    for (const ntfs::DataRun* run : stream.runs) {
        const std::uint64_t clusters = run->ClustersBelow(held);
        const auto lcn = static_cast<std::uint64_t>(run->lcn);
        if (clusters == 0 || lcn >= farCluster || clusters >= farCluster || run->startVcn >= farCluster) continue;
        visit(lcn * c, (lcn + clusters) * c, run->startVcn * c);
    }
}

// The bytes of `stream`'s extents that lie in clusters $Bitmap marks in use, as Overwritten finds
// them before the claims count; `unknown` when $Bitmap cannot tell.
constexpr std::uint64_t unknown = most;
std::uint64_t InUseBytes(ntfs::VolumeReader& current, ClusterBitmap& bitmap, const ntfs::NonResidentAttribute& stream) {
    const std::uint64_t c = current.clusterSize;
    std::uint64_t taken = 0;
    bool known = c != 0;
    ForEachStoredExtent(stream, [&](std::uint64_t begin, std::uint64_t end, std::uint64_t) {
        if (!known) return;
        // Whole clusters of the volume, less what the first and the last one hold outside the extent.
        const std::uint64_t first = begin / c, last = (end + c - 1) / c;
        std::uint64_t used = 0, head = 0, tail = 0;
        known = bitmap.CountInUse(current, first, last - first, &used) && bitmap.CountInUse(current, first, 1, &head) &&
                bitmap.CountInUse(current, last - 1, 1, &tail);
        taken += used * c - head * (begin - first * c) - tail * (last * c - end);
    });
    return known ? taken : unknown;
}

}  // namespace

OlderGeneration::OlderGeneration(OpenVolume open) : open_(std::move(open)) {}

OlderGeneration::~OlderGeneration() = default;

std::unique_ptr<ntfs::VolumeReader> OlderGeneration::OpenSized(const OpenVolume& open, std::uint32_t clusterSize) {
    std::unique_ptr<ntfs::VolumeReader> volume = open();
    // Attributes take their cluster size from the volume when they are built; the records
    // already read (record 0's runs) keep the volume's own.
    if (volume && clusterSize != 0) volume->clusterSize = clusterSize;
    return volume;
}

ntfs::VolumeReader* OlderGeneration::Volume(std::uint32_t clusterSize) {
    auto& slot = volumes_[clusterSize];
    if (!slot) slot = OpenSized(open_, clusterSize);
    return slot.get();
}

bool OlderGeneration::DeriveClusterSize(const ntfs::MftRecord& record, std::uint32_t* clusterSize) {
    *clusterSize = 0;
    bool sound = true;
    record.ForEachAttribute([&](ntfs::ByteView a) {
        if (a.U8(ntfs::attr::nonResidentOffset) == 0) return true;
        if (!ntfs::NonResidentAttribute::Fits(a)) return sound = false;
        // Only the extent that maps VCN 0 carries the allocated size; others say nothing here.
        if (a.U64(ntfs::attr::firstVcnOffset) != 0) return true;
        const std::size_t start = a.U16(ntfs::attr::runListOffsetOffset);
        const ntfs::ByteView list = a.Sub(start, a.Size() - start);
        std::uint64_t mapped = 0;
        std::size_t cursor = 0;
        for (ntfs::NonResidentAttribute::DecodedRun run; list.Has(cursor, 1) && list.U8(cursor) != 0;) {
            if (!ntfs::NonResidentAttribute::DecodeRun(list, &cursor, &run) || run.length >= farCluster)
                return sound = false;
            mapped += run.length;
            if (mapped >= farCluster) return sound = false;
        }
        const std::uint64_t allocated = a.U64(ntfs::attr::allocatedSizeOffset);
        // An extent that maps fewer clusters than its header names continues in another record.
        if (mapped == 0 || a.U64(ntfs::attr::lastVcnOffset) + 1 != mapped) return allocated == 0 || (sound = false);
        const std::uint64_t size = allocated / mapped;
        if (allocated % mapped != 0 || size < 512 || size > (2u << 20) || (size & (size - 1)) != 0)
            return sound = false;
        if (*clusterSize != 0 && *clusterSize != size) return sound = false;
        *clusterSize = static_cast<std::uint32_t>(size);
        return true;
    });
    return sound;
}

void OlderGeneration::ClaimsOf(ntfs::RecordNumber number, const ntfs::MftRecord& record, ntfs::RecordNumber* file,
                               ClaimMap::Evidence* evidence, Units* units) {
    const std::uint64_t base = record.Bytes().U64(ntfs::record::baseRecordOffset) & ntfs::record::referenceMask;
    *file = base != 0 ? base : number;
    *evidence = ClaimMap::EvidenceOf(record);
    units->clear();
    for (const auto& list : record.attributesByType)
        for (const ntfs::Attribute* a : list)
            if (const auto* runs = dynamic_cast<const ntfs::NonResidentAttribute*>(a))
                ForEachStoredExtent(*runs, [&](std::uint64_t begin, std::uint64_t end, std::uint64_t) {
                    units->emplace_back(begin / unit, (end - begin) / unit);
                });
}

void OlderGeneration::Add(ntfs::RecordNumber file, const ClaimMap::Evidence& evidence, const Units& units) {
    for (const auto& [first, count] : units) claims_.Add(file, evidence, first, count);
}

void OlderGeneration::AddRecord(ntfs::RecordNumber number, const ntfs::MftRecord& record) {
    ntfs::RecordNumber file = 0;
    ClaimMap::Evidence evidence;
    Units units;
    ClaimsOf(number, record, &file, &evidence, &units);
    Add(file, evidence, units);
}

void OlderGeneration::AddNewer(const ClaimMap& current, std::uint32_t clusterSize) {
    // Written after every file of this generation, whatever the times say.
    const ClaimMap::Evidence newer{most, most, most};
    const std::uint64_t scale = clusterSize / unit;
    current.ForEachClaim(
        [&](ntfs::RecordNumber record, const ClaimMap::Evidence&, std::uint64_t lcn, std::uint64_t count) {
            if (scale == 0 || lcn >= farCluster || count >= farCluster) return;
            claims_.Add(record | newerTag, newer, lcn * scale, count * scale);
        });
}

void OlderGeneration::Resolve() {
    claims_.Resolve();
    resolved_ = true;
}

std::vector<StreamCopier::Range> OlderGeneration::Overwritten(ntfs::VolumeReader& current, ClusterBitmap& bitmap,
                                                              ntfs::NonResidentAttribute& stream,
                                                              ntfs::RecordNumber number, RecoveryResult& result) const {
    std::vector<StreamCopier::Range> ranges;
    const std::uint64_t c = current.clusterSize;
    // Bytes [from, to) of the volume, as bytes of the stream where the extent [begin, end) maps them.
    auto mark = [&ranges](std::uint64_t begin, std::uint64_t end, std::uint64_t file, std::uint64_t from,
                          std::uint64_t to) {
        const std::uint64_t x = std::max(begin, from), y = std::min(end, to);
        if (x < y) ranges.push_back({file + (x - begin), file + (y - begin)});
    };
    bool inUse = false;
    ForEachStoredExtent(stream, [&](std::uint64_t begin, std::uint64_t end, std::uint64_t file) {
        // A cluster of the volume that is in use now takes whatever part of it the extent holds.
        const std::uint64_t first = c ? begin / c : 0, last = c ? (end + c - 1) / c : 0;
        const bool known =
            c != 0 && bitmap.InUse(current, first, last - first, [&](std::uint64_t lcn, std::uint64_t n) {
                inUse = true;
                mark(begin, end, file, lcn * c, (lcn + n) * c);
            });
        if (!known) result.unchecked = true;
    });
    Reason why = inUse ? Reason::ClustersInUse : Reason::None;
    if (resolved_) {
        for (const ClaimMap::Loss& loss : claims_.LossesOf(number)) {
            const std::size_t before = ranges.size();
            ForEachStoredExtent(stream, [&](std::uint64_t begin, std::uint64_t end, std::uint64_t file) {
                mark(begin, end, file, loss.lcn * unit, (loss.lcn + loss.count) * unit);
            });
            if (ranges.size() == before) continue;
            if (result.overwrittenBy == ntfs::noRecord)
                result.overwrittenBy = loss.holder & ntfs::record::referenceMask;
            if (why == Reason::None || why == Reason::ClustersReclaimed)
                why = loss.uncertain ? Reason::ClustersShared : Reason::ClustersReclaimed;
        }
    }
    result.reason = why;
    return StreamCopier::Merged(std::move(ranges));
}

int OlderGeneration::FreeShare(ntfs::VolumeReader& current, ClusterBitmap& bitmap, ntfs::Attribute& stream,
                               ntfs::RecordNumber number) const {
    ntfs::NonResidentAttribute* runs = stream.AsNonResident();
    if (!runs) return 100;
    std::uint64_t total = 0;
    ForEachStoredExtent(*runs,
                        [&total](std::uint64_t begin, std::uint64_t end, std::uint64_t) { total += end - begin; });
    if (total == 0) return 100;
    if (!resolved_) {
        // Only $Bitmap counts: a count per extent, whatever its length.
        const std::uint64_t taken = InUseBytes(current, bitmap, *runs);
        if (taken == unknown) return -1;
        return static_cast<int>((total - std::min(taken, total)) * 100 / total);
    }
    RecoveryResult scratch;
    std::uint64_t taken = 0;
    for (const StreamCopier::Range& r : Overwritten(current, bitmap, *runs, number, scratch)) taken += r.end - r.begin;
    if (scratch.unchecked) return -1;
    return static_cast<int>((total - std::min(taken, total)) * 100 / total);
}

int OlderGeneration::ShareLeft(ntfs::RecordNumber number, int share) const {
    if (!resolved_ || share <= 0) return share;
    const std::uint64_t lost = claims_.LostClusters(number);
    if (lost == 0) return share;
    const std::uint64_t claimed = std::max<std::uint64_t>(claims_.ClaimedClusters(number), 1);
    return std::max(0, share - static_cast<int>((lost * 100 + claimed - 1) / claimed));
}

}  // namespace recovery
