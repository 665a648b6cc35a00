/*
 * Widens reads of any range to whole sectors for an inner device that takes nothing else. ReadAt
 * and ReadOnce both go through Read and differ only in the inner call they hand it.
 */
#include "os/AlignedDevice.h"

#include "os/PageAllocator.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace os {

// Zero becomes 1 because Read divides by the sector size.
AlignedDevice::AlignedDevice(std::unique_ptr<Device> inner, std::size_t sectorBytes)
    : inner_(std::move(inner)), sectorBytes_(sectorBytes == 0 ? 1 : sectorBytes) {}

bool AlignedDevice::Read(std::uint64_t offset, void* buffer, std::size_t count, std::size_t sectorBytes,
                         const ReadSectors& read) {
    if (count == 0) return true;
    const std::uint64_t sector = sectorBytes;
    const bool aligned =
        offset % sector == 0 && count % sector == 0 && reinterpret_cast<std::uintptr_t>(buffer) % sectorBytes == 0;
    if (sector <= 1 || aligned) return read(offset, buffer, count);
    // Keeps end below from wrapping, which would end the loop before anything was read.
    if (offset > UINT64_MAX - count) return false;
    // PageAllocator's pages are aligned for any sector size up to theirs.
    const std::size_t piece = std::max<std::size_t>(kBouncePiece, sectorBytes);
    std::vector<unsigned char, PageAllocator<unsigned char>> bounce;
    auto* out = static_cast<unsigned char*>(buffer);
    std::uint64_t at = offset;
    const std::uint64_t end = offset + count;
    while (at < end) {
        // With sectors of 512, 101 bytes at 700 give first 512, want 289, whole 512, skip 188 and
        // take 101. A further round starts on a sector boundary, so only the first can have a
        // nonzero skip.
        const std::uint64_t first = at / sector * sector;
        const std::uint64_t want = std::min<std::uint64_t>(end - first, piece);
        const std::uint64_t whole = (want + sector - 1) / sector * sector;
        if (bounce.size() < whole) bounce.resize(static_cast<std::size_t>(whole));
        if (!read(first, bounce.data(), static_cast<std::size_t>(whole))) return false;
        const std::uint64_t skip = at - first;
        const std::uint64_t take = std::min<std::uint64_t>(end - at, whole - skip);
        std::memcpy(out, bounce.data() + skip, static_cast<std::size_t>(take));
        out += take;
        at += take;
    }
    return true;
}

bool AlignedDevice::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
    return Read(offset, buffer, count, sectorBytes_,
                [this](std::uint64_t o, void* b, std::size_t c) { return inner_->ReadAt(o, b, c); });
}

// A large unaligned range becomes several inner ReadOnce calls, one for each piece.
bool AlignedDevice::ReadOnce(std::uint64_t offset, void* buffer, std::size_t count) {
    return Read(offset, buffer, count, sectorBytes_,
                [this](std::uint64_t o, void* b, std::size_t c) { return inner_->ReadOnce(o, b, c); });
}

}  // namespace os
