#include "recovery/StreamCopier.h"

#include "ntfs/Attribute.h"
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

CopyResult StreamCopier::Copy(ntfs::Attribute& stream, const Sink& sink, const Progress& progress,
                              const std::vector<Range>& overwritten) {
    CopyResult result;
    const StreamSizes sizes = StreamSizes::Of(stream);
    result.size = sizes.stated;
    result.damage = sizes.damage;
    const std::uint64_t end = sizes.copyable;
    // Every byte is written before it is used, so the buffer is not cleared first.
    const auto bufferSize = static_cast<std::size_t>(std::min<std::uint64_t>(pieceSize, end));
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(bufferSize);
    std::size_t next = 0;  // the first overwritten range that may still lie ahead
    for (std::uint64_t offset = 0; offset < end;) {
        const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(pieceSize, end - offset));
        // The piece, read around the overwritten ranges inside it.
        std::uint64_t at = offset;
        const std::uint64_t pieceEnd = offset + length;
        while (next < overwritten.size() && overwritten[next].end <= at) ++next;
        for (std::size_t k = next; at < pieceEnd;) {
            const bool inside = k < overwritten.size() && overwritten[k].begin <= at;
            const std::uint64_t stop =
                inside ? std::min(pieceEnd, overwritten[k].end)
                       : std::min(pieceEnd, k < overwritten.size() ? overwritten[k].begin : pieceEnd);
            std::uint8_t* out = buffer.get() + (at - offset);
            const auto n = static_cast<std::uint32_t>(stop - at);
            if (inside) {
                std::memset(out, 0, n);
                result.overwritten += n;
                if (stop == overwritten[k].end) ++k;
            } else {
                result.zeroFilled += ReadPiece(stream, at, out, n);
            }
            at = stop;
        }
        if (!sink(buffer.get(), length)) {
            result.writeFailed = true;
            return result;
        }
        offset += length;
        result.copied = offset;
        if (progress && !progress(offset, end)) {
            result.stopped = true;
            return result;
        }
    }
    return result;
}

}  // namespace recovery
