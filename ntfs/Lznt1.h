#pragma once

#include <cstddef>
#include <cstdint>

namespace ntfs {

// The LZNT1 decompressor of NTFS compression units. Pure: it reads one buffer and writes
// another, and never reads or writes outside either, whatever the input holds.
//
// A compressed unit is a sequence of chunks, each a 16-bit header (bits 0-11: bytes of the chunk
// after the header, less one; bit 15: compressed) and up to 4096 bytes of output. A compressed
// chunk is groups of a flag byte and eight tokens: a literal byte, or a 16-bit back reference
// whose split between distance and length depends on how far into the chunk it stands.
class Lznt1 {
public:
    static constexpr std::size_t chunkSize = 4096;

    enum class Result {
        Done,       // the whole input decoded, *produced bytes written
        Malformed,  // a chunk leaves the input, a reference points before its chunk, a short stored chunk
        Overflow,   // the input would write more than `outSize` bytes
    };

    // Decompresses `in` into `out`. The input ends at a chunk header of 0 or at its last byte.
    // A compressed chunk that ends short of 4096 bytes is followed by zeros up to 4096 (or up to
    // outSize), as NTFS reads it. *produced is set whatever the result.
    static Result Decompress(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outSize,
                             std::size_t* produced);

private:
    static Result Chunk(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t room,
                        std::size_t* written);
};

}  // namespace ntfs
