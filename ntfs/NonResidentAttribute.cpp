#include "ntfs/NonResidentAttribute.h"

#include "ntfs/Lznt1.h"
#include "os/Device.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace ntfs {

bool NonResidentAttribute::Fits(ByteView attribute) {
    return attribute.Has(0, attr::nonResidentHeaderSize) && attribute.Has(attribute.U16(attr::runListOffsetOffset), 1);
}

NonResidentAttribute::NonResidentAttribute(ByteView attribute, const MftRecord& owner)
    : Attribute(attribute, owner),
      vcnBegin_(attribute.U64(attr::firstVcnOffset)),
      // last - first + 1 in unsigned arithmetic: an empty attribute stores last = first - 1.
      vcnEnd_(vcnBegin_ + (attribute.U64(attr::lastVcnOffset) - vcnBegin_ + 1)) {
    runsValid = ParseRuns();
}

std::uint64_t NonResidentAttribute::GetDataSize(std::uint64_t* allocatedSize) const {
    if (allocatedSize) *allocatedSize = header.U64(attr::allocatedSizeOffset);
    return header.U64(attr::realSizeOffset);
}

std::uint64_t NonResidentAttribute::InitializedClusters(std::uint64_t initializedSize, std::uint32_t clusterSize) {
    if (clusterSize == 0) return 0;
    return initializedSize / clusterSize + (initializedSize % clusterSize != 0);
}

std::uint64_t NonResidentAttribute::InitializedClusters() const {
    return InitializedClusters(header.U64(attr::initializedSizeOffset), clusterSize);
}

bool NonResidentAttribute::DecodeRun(ByteView runList, std::size_t* cursor, DecodedRun* run) {
    std::size_t at = *cursor;
    if (!runList.Has(at, 1)) return false;
    const unsigned lengthSize = runList.U8(at) & 0x0F;
    const unsigned offsetSize = runList.U8(at) >> 4;
    ++at;
    if (lengthSize > 8 || offsetSize > 8 || !runList.Has(at, lengthSize + offsetSize)) return false;

    std::uint64_t length = 0;
    for (unsigned i = lengthSize; i-- > 0;) length = (length << 8) | runList.U8(at + i);
    if (static_cast<std::int64_t>(length) < 0) return false;
    at += lengthSize;

    std::uint64_t delta = 0;
    if (offsetSize != 0) {
        if (runList.U8(at + offsetSize - 1) & 0x80) delta = ~std::uint64_t{0};  // sign-extend
        for (unsigned i = offsetSize; i-- > 0;) delta = (delta << 8) | runList.U8(at + i);
        at += offsetSize;
    }
    run->length = length;
    run->offsetDelta = static_cast<std::int64_t>(delta);
    run->sparse = offsetSize == 0;
    *cursor = at;
    return true;
}

bool NonResidentAttribute::ParseRuns() {
    const std::size_t start = header.U16(attr::runListOffsetOffset);
    const ByteView list = header.Sub(start, header.Size() - start);
    std::size_t cursor = 0;
    if (list.U8(0) == 0) return true;

    std::uint64_t lcn = 0;  // kept unsigned so that adding a hostile delta cannot overflow
    std::uint64_t vcn = vcnBegin_;
    const std::uint64_t lastMapped = vcnEnd_ - 1;
    for (;;) {
        DecodedRun decoded;
        if (!DecodeRun(list, &cursor, &decoded)) return true;
        lcn += static_cast<std::uint64_t>(decoded.offsetDelta);
        if (static_cast<std::int64_t>(lcn) < 0) return false;

        DataRun run;
        // An offset field of zeros is a real place: cluster 0 for a first run (Windows maps $Boot
        // so), the previous run's start otherwise. Only a run without the field is sparse.
        run.lcn = decoded.sparse ? -1 : static_cast<std::int64_t>(lcn);
        run.clusters = decoded.length;
        run.startVcn = vcn;
        vcn += decoded.length;
        run.lastVcn = vcn - 1;
        // A run past the clusters this record maps (or one wrapping the VCN space) spoils the list.
        if (run.lastVcn - vcnBegin_ > lastMapped - vcnBegin_ || vcn < run.startVcn) {
            runs.Clear();
            return false;
        }
        runs.Append(std::make_unique<DataRun>(run));
        if (list.U8(cursor) == 0) return true;
    }
}

bool NonResidentAttribute::AppendExtent(NonResidentAttribute& extent) {
    if (extent.vcnBegin_ != vcnEnd_ || !extent.runsValid || extent.vcnEnd_ < extent.vcnBegin_) return false;
    for (auto& run : extent.runs.DetachAll()) runs.Append(std::move(run));
    vcnEnd_ = extent.vcnEnd_;
    return true;
}

std::uint64_t NonResidentAttribute::MappedBytes() const {
    if (runs.Count() == 0) return 0;
    const DataRun& last = *runs.At(runs.Count() - 1);
    const std::uint64_t clusters = last.lastVcn + 1 - vcnBegin_;
    if (clusters > std::numeric_limits<std::uint64_t>::max() / clusterSize)
        return std::numeric_limits<std::uint64_t>::max();
    return clusters * clusterSize;
}

bool NonResidentAttribute::ReadClusters(void* buffer, std::uint64_t count, std::int64_t lcn) {
    const std::uint64_t bytes = count * clusterSize;
    if (lcn == -1) {
        std::memset(buffer, 0, bytes);
        return true;
    }
    const auto first = static_cast<std::uint64_t>(lcn);
    if (first > std::numeric_limits<std::uint64_t>::max() / clusterSize) return false;
    return volumeHandle->ReadAt(first * clusterSize, buffer, bytes);
}

bool NonResidentAttribute::ReadVcns(std::uint64_t vcn, std::uint32_t count, void* buffer, std::size_t bufferSize,
                                    std::size_t* bytesRead) {
    *bytesRead = 0;
    if (vcn < vcnBegin_ || vcn > vcnEnd_ || count > vcnEnd_ - vcn) return false;
    if (bufferSize / clusterSize < count) return false;

    // Runs are in VCN order: start at the first run that ends at or after vcn.
    std::size_t i = 0;
    for (std::size_t hi = runs.Count(); i < hi;) {
        const std::size_t mid = i + (hi - i) / 2;
        if (runs.At(mid)->lastVcn < vcn)
            i = mid + 1;
        else
            hi = mid;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint64_t done = 0;
    for (; count > 0 && i < runs.Count(); ++i) {
        const DataRun& run = *runs.At(i);
        if (run.clusters == 0) continue;
        if (vcn < run.startVcn || vcn > run.lastVcn) break;  // a hole no run covers
        const std::uint64_t n = std::min<std::uint64_t>(count, run.lastVcn - vcn + 1);
        const std::int64_t lcn =
            run.Sparse() ? -1 : static_cast<std::int64_t>(static_cast<std::uint64_t>(run.lcn) + (vcn - run.startVcn));
        if (!ReadClusters(out, n, lcn)) break;
        out += n * clusterSize;
        done += n;
        count -= static_cast<std::uint32_t>(n);
        vcn += n;
    }
    *bytesRead = done * clusterSize;
    return true;
}

const std::uint8_t* NonResidentAttribute::PartialCluster(std::uint64_t vcn) {
    // Records of $MFT and entries of an attribute list are much smaller than a cluster: keeping
    // the last cluster read spares reading it again for each of them.
    if (vcn == bufferedVcn_) return clusterBuffer_.data();
    if (vcn == failedVcn_) return nullptr;
    if (clusterBuffer_.empty()) clusterBuffer_.resize(clusterSize);
    bufferedVcn_ = noVcn;
    std::size_t got = 0;
    if (!ReadVcns(vcn, 1, clusterBuffer_.data(), clusterSize, &got) || got != clusterSize) {
        failedVcn_ = vcn;
        return nullptr;
    }
    bufferedVcn_ = vcn;
    return clusterBuffer_.data();
}

bool NonResidentAttribute::ReadData(std::uint64_t offset, void* buffer, std::uint32_t length,
                                    std::uint32_t* bytesRead) {
    *bytesRead = 0;
    if (length == 0) return true;
    const std::uint64_t size = header.U64(attr::realSizeOffset);
    if (offset > size) return false;
    if (length > size - offset) length = static_cast<std::uint32_t>(size - offset);

    // Bytes past the initialized size were never written: they are zeros whatever the clusters
    // behind them hold (older data, often), so those clusters are not read.
    const std::uint64_t initialized = std::min(header.U64(attr::initializedSizeOffset), size);
    const auto stored =
        static_cast<std::uint32_t>(offset >= initialized ? 0 : std::min<std::uint64_t>(length, initialized - offset));
    auto* out = static_cast<std::uint8_t*>(buffer);
    // Whole clusters are read for speed; when that fails, perhaps for a bad sector outside the
    // bytes wanted (a 1 KiB record in a 64 KiB cluster), exactly those bytes are tried. The last
    // piece of a file is read exactly, its whole clusters and its partial tail in one read where
    // they lie side by side: nothing after it will want the rest of its last cluster. Compressed
    // data is decoded unit by unit.
    const bool last = offset % clusterSize == 0 && offset + stored == initialized;
    if (stored != 0 && Compressed()) {
        if (!ReadUnits(offset, out, stored)) return false;
    } else if (stored != 0 && !(last ? ReadExact(offset, out, stored, true)
                                     : ReadStored(offset, out, stored) || ReadExact(offset, out, stored))) {
        return false;
    }
    std::memset(out + stored, 0, length - stored);
    *bytesRead = length;
    return true;
}

bool NonResidentAttribute::ReadExact(std::uint64_t offset, std::uint8_t* out, std::uint32_t length, bool last) {
    const std::uint64_t c = clusterSize;
    while (length > 0) {
        const std::uint64_t vcn = offset / c;
        const DataRun* run = nullptr;
        for (std::size_t i = 0; i < runs.Count() && !run; ++i) {
            const DataRun* r = runs.At(i);
            if (r->clusters != 0 && vcn >= r->startVcn && vcn <= r->lastVcn) run = r;
        }
        if (!run) return false;
        // Up to the end of the run, whose clusters lie side by side.
        const std::uint64_t clustersLeft = run->lastVcn - vcn + 1;
        const std::uint64_t inRun = clustersLeft > std::numeric_limits<std::uint64_t>::max() / c
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : clustersLeft * c - offset % c;
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, inRun));
        if (run->Sparse()) {
            std::memset(out, 0, n);
        } else {
            const std::uint64_t lcn = static_cast<std::uint64_t>(run->lcn) + (vcn - run->startVcn);
            if (lcn > (std::numeric_limits<std::uint64_t>::max() - c) / c) return false;
            const std::uint64_t at = lcn * c + offset % c;
            if (!(last ? volumeHandle->ReadOnce(at, out, n) : volumeHandle->ReadAt(at, out, n))) return false;
        }
        out += n;
        offset += n;
        length -= n;
    }
    return true;
}

bool NonResidentAttribute::ReadStored(std::uint64_t offset, std::uint8_t* out, std::uint32_t length) {
    const std::uint64_t c = clusterSize;
    std::uint64_t vcn = offset / c;
    const std::uint64_t r = offset % c;
    std::size_t got = 0;

    if (r != 0) {
        const std::uint8_t* cluster = PartialCluster(vcn);
        if (!cluster) return false;
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(c - r, length));
        std::memcpy(out, cluster + r, n);
        out += n;
        length -= n;
        ++vcn;
    }
    if (length == 0) return true;

    const auto whole = static_cast<std::uint32_t>(length / c);
    if (whole != 0) {
        if (!ReadVcns(vcn, whole, out, whole * c, &got) || got != whole * c) return false;
        out += got;
        vcn += whole;
        length = static_cast<std::uint32_t>(length % c);
        if (length == 0) return true;
    }

    const std::uint8_t* cluster = PartialCluster(vcn);
    if (!cluster) return false;
    std::memcpy(out, cluster, length);
    return true;
}

namespace {
constexpr unsigned maxUnitShift = 8;
constexpr std::uint64_t maxUnitBytes = 1u << 20;
}  // namespace

bool NonResidentAttribute::Compressed() const { return (Flags() & attr::flagCompressed) != 0; }

bool NonResidentAttribute::CompressionSupported() const {
    const unsigned shift = header.U16(attr::compressionUnitOffset);
    return shift >= 1 && shift <= maxUnitShift && (std::uint64_t{clusterSize} << shift) <= maxUnitBytes;
}

bool NonResidentAttribute::LoadUnit(std::uint64_t unit) {
    if (unit == bufferedUnit_) return true;
    bufferedUnit_ = noVcn;
    const std::uint64_t clusters = std::uint64_t{1} << header.U16(attr::compressionUnitOffset);
    const std::size_t unitBytes = static_cast<std::size_t>(clusters * clusterSize);
    const std::uint64_t first = unit * clusters;
    unitBuffer_.resize(unitBytes);

    // A unit is stored (every cluster allocated), sparse (none) or compressed: its data in the
    // first clusters, the rest sparse. Clusters past the last mapped one count as sparse.
    std::uint64_t allocated = 0;
    bool sparseSeen = false;
    for (std::uint64_t vcn = first; vcn < first + clusters; ++vcn) {
        if (vcn >= vcnEnd_) {
            sparseSeen = true;
            continue;
        }
        const DataRun* covering = nullptr;
        std::size_t lo = 0, hi = runs.Count();
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (runs.At(mid)->lastVcn < vcn)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < runs.Count() && runs.At(lo)->startVcn <= vcn && vcn <= runs.At(lo)->lastVcn) covering = runs.At(lo);
        if (!covering) return false;  // a hole in the run list
        if (covering->Sparse()) {
            sparseSeen = true;
        } else {
            if (sparseSeen) return false;  // data after a sparse cluster: not a unit NTFS writes
            ++allocated;
        }
    }
    if (allocated == 0) {
        std::fill(unitBuffer_.begin(), unitBuffer_.end(), std::uint8_t{0});
    } else if (allocated == clusters) {
        std::size_t got = 0;
        if (!ReadVcns(first, static_cast<std::uint32_t>(clusters), unitBuffer_.data(), unitBytes, &got) ||
            got != unitBytes)
            return false;
    } else {
        const std::size_t packedBytes = static_cast<std::size_t>(allocated * clusterSize);
        packedBuffer_.resize(packedBytes);
        std::size_t got = 0;
        if (!ReadVcns(first, static_cast<std::uint32_t>(allocated), packedBuffer_.data(), packedBytes, &got) ||
            got != packedBytes)
            return false;
        std::size_t produced = 0;
        if (Lznt1::Decompress(packedBuffer_.data(), packedBytes, unitBuffer_.data(), unitBytes, &produced) !=
            Lznt1::Result::Done)
            return false;
        std::fill(unitBuffer_.begin() + static_cast<std::ptrdiff_t>(produced), unitBuffer_.end(), std::uint8_t{0});
    }
    bufferedUnit_ = unit;
    return true;
}

bool NonResidentAttribute::ReadUnits(std::uint64_t offset, std::uint8_t* out, std::uint32_t length) {
    if (!CompressionSupported()) return false;
    const std::uint64_t unitBytes = std::uint64_t{clusterSize} << header.U16(attr::compressionUnitOffset);
    while (length > 0) {
        const std::uint64_t unit = offset / unitBytes;
        const std::uint64_t inside = offset % unitBytes;
        if (!LoadUnit(unit)) return false;
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, unitBytes - inside));
        std::memcpy(out, unitBuffer_.data() + inside, n);
        out += n;
        offset += n;
        length -= n;
    }
    return true;
}

}  // namespace ntfs
