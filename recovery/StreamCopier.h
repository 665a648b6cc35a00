#pragma once

#include "recovery/Reason.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace ntfs {
class Attribute;
}

namespace recovery {

// What became of one stream copy.
struct CopyResult {
    std::uint64_t size = 0;         // bytes of the stream, as its record states
    std::uint64_t copied = 0;       // bytes that reached the sink: size, unless damaged or a write failed
    std::uint64_t zeroFilled = 0;   // bytes that could not be read and were written as zeros in their place
    std::uint64_t overwritten = 0;  // bytes of the ranges given as overwritten, written as zeros unread
    Reason damage = Reason::None;   // the sizes cannot be right; only what the runs map was copied
    bool writeFailed = false;       // the sink refused a piece; the copy stopped there
    bool stopped = false;           // the progress callback asked to stop
};

// Copies a data stream in 64 KiB pieces into a sink, keeping every byte at its own offset:
// a piece that cannot be read is retried cluster by cluster, a cluster sector by sector, and what
// still fails is written as zeros, so one bad sector neither shifts the bytes after it nor loses
// its neighbours. Ranges whose bytes are known without reading (sparse runs, bytes past the
// initialized size, clusters past the device's end, ranges given as overwritten) go to the sink
// as one hole each, whatever their size: the work is bounded by the bytes read.
class StreamCopier {
public:
    static constexpr std::uint32_t pieceSize = 64 * 1024;

    // Takes the stream's bytes in order: `size` bytes at `data`, or with `data` null a hole of
    // `size` zero bytes, which can be as large as the stream. False when they could not be
    // written whole.
    using Sink = std::function<bool(const void* data, std::uint64_t size)>;
    // Told the bytes done of the total after each piece or hole; false asks to stop.
    using Progress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

    // Bytes [begin, end) of the stream.
    struct Range {
        std::uint64_t begin;
        std::uint64_t end;
    };
    // The same bytes as `ranges`, sorted and disjoint: overlapping and touching ranges joined.
    static std::vector<Range> Merged(std::vector<Range> ranges);

    // `overwritten`, sorted and disjoint, are ranges whose clusters hold another file's data now:
    // they are not read, and are written as zeros.
    static CopyResult Copy(ntfs::Attribute& stream, const Sink& sink, const Progress& progress = {},
                           const std::vector<Range>& overwritten = {});

private:
    // A range of the stream that is not read.
    struct Unread {
        enum class Kind { Zeros, Unreadable, Overwritten };
        std::uint64_t begin;
        std::uint64_t end;
        Kind kind;
    };
    // The ranges of [0, end) of `stream` that need no read, sorted and disjoint: sparse runs and
    // bytes past the initialized size (Zeros), clusters no run maps or that lie past the
    // device's end (Unreadable). In compressed data only whole compression units count.
    static std::vector<Unread> UnreadRanges(ntfs::Attribute& stream, std::uint64_t end);
    // Reads a piece, salvaging what it can; returns the bytes that had to be zeros.
    static std::uint32_t ReadPiece(ntfs::Attribute& stream, std::uint64_t offset, std::uint8_t* buffer,
                                   std::uint32_t length);
    // Reads in aligned steps of `step` bytes, each failing one tried again by device sectors.
    static std::uint32_t Salvage(ntfs::Attribute& stream, std::uint64_t offset, std::uint8_t* buffer,
                                 std::uint32_t length, std::uint32_t step);
};

}  // namespace recovery
