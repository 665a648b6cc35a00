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
// its neighbours.
class StreamCopier {
public:
    static constexpr std::uint32_t pieceSize = 64 * 1024;

    // Takes bytes in order; false when they could not be written whole.
    using Sink = std::function<bool(const void* data, std::size_t size)>;
    // Told the bytes done of the total after each piece; false asks to stop.
    using Progress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

    // Bytes [begin, end) of the stream.
    struct Range {
        std::uint64_t begin;
        std::uint64_t end;
    };

    // `overwritten`, sorted and disjoint, are ranges whose clusters hold another file's data now:
    // they are not read, and are written as zeros.
    static CopyResult Copy(ntfs::Attribute& stream, const Sink& sink, const Progress& progress = {},
                           const std::vector<Range>& overwritten = {});

private:
    // Reads a piece, salvaging what it can; returns the bytes that had to be zeros.
    static std::uint32_t ReadPiece(ntfs::Attribute& stream, std::uint64_t offset, std::uint8_t* buffer,
                                   std::uint32_t length);
    // Reads in aligned steps of `step` bytes, each failing one tried again by device sectors.
    static std::uint32_t Salvage(ntfs::Attribute& stream, std::uint64_t offset, std::uint8_t* buffer,
                                 std::uint32_t length, std::uint32_t step);
};

}  // namespace recovery
