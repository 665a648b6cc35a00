#include "recovery/StreamCopier.h"

#include "ntfs/Attribute.h"
#include "ntfs/NonResidentAttribute.h"
#include "os/Device.h"
#include "recovery/StreamSizes.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace recovery {

std::uint32_t StreamCopier::ReadPiece(ntfs::Attribute& stream, std::uint64_t offset, std::uint8_t* buffer,
                                      std::uint32_t length) {
    std::uint32_t got = 0;
    if (stream.ReadData(offset, buffer, length, &got) && got == length) return 0;

    // Salvage what can be read, one cluster (or less, at the ends) at a time, and inside a cluster
    // that fails, one device sector at a time: one bad sector costs only its own bytes.
    return Salvage(stream, offset, buffer, length, std::max<std::uint32_t>(stream.clusterSize, 512));
}

std::uint32_t StreamCopier::Salvage(ntfs::Attribute& stream, std::uint64_t offset, std::uint8_t* buffer,
                                    std::uint32_t length, std::uint32_t step) {
    const std::uint32_t sector = std::max<std::uint32_t>(stream.sectorSize, 512);
    std::uint32_t zeroed = 0;
    std::uint32_t got = 0;
    for (std::uint32_t at = 0; at < length;) {
        const std::uint64_t absolute = offset + at;
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(step - absolute % step, length - at));
        if (!stream.ReadData(absolute, buffer + at, n, &got) || got != n) {
            if (step > sector) {
                zeroed += Salvage(stream, absolute, buffer + at, n, sector);
            } else {
                std::memset(buffer + at, 0, n);
                zeroed += n;
            }
        }
        at += n;
    }
    return zeroed;
}

std::vector<StreamCopier::Unread> StreamCopier::UnreadRanges(ntfs::Attribute& stream, std::uint64_t end) {
    std::vector<Unread> ranges;
    const ntfs::NonResidentAttribute* runs = stream.AsNonResident();
    if (!runs || end == 0) return ranges;
    // A form this reader cannot decode fails every read anyway.
    if (runs->Compressed() && !runs->CompressionSupported()) return ranges;
    constexpr std::uint64_t most = ~std::uint64_t{0};
    const std::uint64_t c = stream.clusterSize;
    const std::uint64_t unit = runs->Compressed() ? c << stream.header.U16(ntfs::attr::compressionUnitOffset) : c;
    auto bytes = [c](std::uint64_t vcn) { return vcn > most / c ? most : vcn * c; };
    const std::uint64_t stored = std::min(stream.header.U64(ntfs::attr::initializedSizeOffset), end);
    auto add = [&](std::uint64_t begin, std::uint64_t stop, Unread::Kind kind) {
        stop = std::min(stop, stored);
        // In compressed data a unit is read whole: only units wholly inside the range are known.
        if (unit != c) {
            begin = begin % unit == 0 ? begin : (begin > most - unit ? most : begin - begin % unit + unit);
            if (stop != stored) stop -= stop % unit;
        }
        if (begin >= stop) return;
        if (!ranges.empty() && ranges.back().end == begin && ranges.back().kind == kind)
            ranges.back().end = stop;
        else
            ranges.push_back({begin, stop, kind});
    };
    const std::uint64_t device = stream.volumeHandle ? stream.volumeHandle->Size() : 0;
    std::uint64_t covered = 0;  // bytes of the stream that the runs so far account for
    for (std::uint32_t i = 0; i < runs->runs.Count() && covered < stored; ++i) {
        const ntfs::DataRun& run = *runs->runs.At(i);
        if (run.clusters == 0) continue;
        const std::uint64_t from = bytes(run.startVcn), to = bytes(run.lastVcn + 1);
        add(covered, from, Unread::Kind::Unreadable);  // no run maps these
        if (run.Sparse()) {
            add(from, to, Unread::Kind::Zeros);
        } else {
            // Clusters that begin at or past the device's end cannot be read; one that straddles
            // it is read for what it holds.
            const auto lcn = static_cast<std::uint64_t>(run.lcn);
            const std::uint64_t first = bytes(lcn);
            const std::uint64_t inside = first >= device ? 0 : (device - first + c - 1) / c;
            if (inside < run.clusters) add(bytes(run.startVcn + inside), to, Unread::Kind::Unreadable);
        }
        covered = std::max(covered, to);
    }
    add(covered, stored, Unread::Kind::Unreadable);
    // Bytes past the initialized size were never written: zeros, whatever the clusters hold.
    if (stored < end) {
        if (!ranges.empty() && ranges.back().end == stored && ranges.back().kind == Unread::Kind::Zeros)
            ranges.back().end = end;
        else
            ranges.push_back({stored, end, Unread::Kind::Zeros});
    }
    return ranges;
}

CopyResult StreamCopier::Copy(ntfs::Attribute& stream, const Sink& sink, const Progress& progress,
                              const std::vector<Range>& overwritten) {
    CopyResult result;
    const StreamSizes sizes = StreamSizes::Of(stream);
    result.size = sizes.stated;
    result.damage = sizes.damage;
    const std::uint64_t end = sizes.copyable;
    const std::vector<Unread> unread = UnreadRanges(stream, end);
    // Every byte is written before it is used, so the buffer is not cleared first.
    const auto bufferSize = static_cast<std::size_t>(std::min<std::uint64_t>(pieceSize, end));
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(bufferSize);
    std::size_t o = 0, u = 0;  // the first overwritten and unread ranges that may still lie ahead
    for (std::uint64_t at = 0; at < end;) {
        while (o < overwritten.size() && overwritten[o].end <= at) ++o;
        while (u < unread.size() && unread[u].end <= at) ++u;
        const std::uint64_t nextOverwritten = o < overwritten.size() ? overwritten[o].begin : end;
        const std::uint64_t nextUnread = u < unread.size() ? unread[u].begin : end;
        // What lies at `at`, and where that ends: the given ranges come first.
        Unread::Kind kind = Unread::Kind::Zeros;
        std::uint64_t stop;
        bool read = false;
        if (nextOverwritten <= at) {
            kind = Unread::Kind::Overwritten;
            stop = std::min(overwritten[o].end, end);
        } else if (nextUnread <= at) {
            kind = unread[u].kind;
            stop = std::min({unread[u].end, nextOverwritten, end});
        } else {
            // Pieces keep to the grid of pieceSize, as the reads of an unbroken stream do.
            read = true;
            const std::uint64_t grid = at - at % pieceSize;
            const std::uint64_t next = grid <= ~std::uint64_t{0} - pieceSize ? grid + pieceSize : ~std::uint64_t{0};
            stop = std::min({next, nextOverwritten, nextUnread, end});
        }
        const std::uint64_t n = stop - at;
        bool written;
        if (read) {
            const auto length = static_cast<std::uint32_t>(n);
            result.zeroFilled += ReadPiece(stream, at, buffer.get(), length);
            written = sink(buffer.get(), length);
        } else {
            if (kind == Unread::Kind::Overwritten) result.overwritten += n;
            if (kind == Unread::Kind::Unreadable) result.zeroFilled += n;
            written = sink(nullptr, n);
        }
        if (!written) {
            result.writeFailed = true;
            return result;
        }
        at = stop;
        result.copied = at;
        if (progress && !progress(at, end)) {
            result.stopped = true;
            return result;
        }
    }
    return result;
}

std::vector<StreamCopier::Range> StreamCopier::Merged(std::vector<Range> ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    std::vector<Range> merged;
    for (const Range& r : ranges) {
        if (!merged.empty() && r.begin <= merged.back().end)
            merged.back().end = std::max(merged.back().end, r.end);
        else
            merged.push_back(r);
    }
    return merged;
}

}  // namespace recovery
