#include "ntfs/Lznt1.h"

#include <algorithm>
#include <cstring>

namespace ntfs {

namespace {
constexpr std::uint16_t chunkLengthMask = 0x0FFF;
constexpr std::uint16_t chunkCompressed = 0x8000;
}  // namespace

Lznt1::Result Lznt1::Chunk(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t room,
                           std::size_t* written) {
    // `room` is at most chunkSize: a reference can never reach past the chunk's own output.
    std::size_t at = 0;   // into in
    std::size_t pos = 0;  // into out
    while (at < inSize) {
        std::uint8_t flags = in[at++];
        for (int token = 0; token < 8 && at < inSize; ++token, flags = static_cast<std::uint8_t>(flags >> 1)) {
            if ((flags & 1) == 0) {
                if (pos >= room) {
                    *written = pos;
                    return room < chunkSize ? Result::Overflow : Result::Malformed;
                }
                out[pos++] = in[at++];
                continue;
            }
            if (inSize - at < 2 || pos == 0) {
                *written = pos;
                return Result::Malformed;
            }
            const auto reference = static_cast<std::uint16_t>(in[at] | in[at + 1] << 8);
            at += 2;
            // The further into the chunk, the more bits the distance takes: 4 up to 16 bytes in,
            // then one more at each doubling, 12 at most.
            unsigned distanceBits = 4;
            for (std::size_t p = pos - 1; p >= 0x10; p >>= 1) ++distanceBits;
            const unsigned lengthBits = 16 - distanceBits;
            const std::size_t distance = (std::size_t{reference} >> lengthBits) + 1;
            const std::size_t length = (reference & ((1u << lengthBits) - 1)) + 3;
            if (distance > pos) {
                *written = pos;
                return Result::Malformed;
            }
            if (length > room - pos) {
                *written = pos;
                return room < chunkSize ? Result::Overflow : Result::Malformed;
            }
            // Byte by byte: a reference may overlap the bytes it produces.
            for (std::size_t i = 0; i < length; ++i, ++pos) out[pos] = out[pos - distance];
        }
    }
    *written = pos;
    return Result::Done;
}

Lznt1::Result Lznt1::Decompress(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outSize,
                                std::size_t* produced) {
    std::size_t at = 0;
    std::size_t pos = 0;
    *produced = 0;
    while (inSize - at >= 2) {
        const auto header = static_cast<std::uint16_t>(in[at] | in[at + 1] << 8);
        if (header == 0) break;
        const std::size_t length = std::size_t{static_cast<std::uint16_t>(header & chunkLengthMask)} + 1u;
        at += 2;
        if (length > inSize - at) return Result::Malformed;
        if (pos >= outSize) return Result::Overflow;
        const std::size_t room = std::min(chunkSize, outSize - pos);
        if ((header & chunkCompressed) == 0) {
            // A stored chunk holds its 4096 bytes as they are.
            if (length != chunkSize) return Result::Malformed;
            if (room < chunkSize) return Result::Overflow;
            std::memcpy(out + pos, in + at, chunkSize);
            pos += chunkSize;
        } else {
            std::size_t written = 0;
            const Result r = Chunk(in + at, length, out + pos, room, &written);
            pos += written;
            *produced = pos;
            if (r != Result::Done) return r;
            // A chunk that ends early stands for a whole one: the rest of it reads as zeros.
            std::memset(out + pos, 0, room - written);
            pos += room - written;
        }
        at += length;
        *produced = pos;
    }
    *produced = pos;
    return Result::Done;
}

}  // namespace ntfs
