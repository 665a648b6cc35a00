#include "os/FileDevice.h"

#include "os/PageAllocator.h"

#include <algorithm>
#include <cstring>

namespace os {

FileDevice::FileDevice(NativeHandle fd, std::string path, std::uint64_t base, std::uint64_t length,
                       std::uint64_t deviceNumber)
    : fd_(fd), path_(std::move(path)), base_(base), length_(length), deviceNumber_(deviceNumber) {
    SetReadAhead(kDefaultReadAheadBlock);
}

void FileDevice::SetReadAhead(std::size_t blockBytes) {
    blockBytes_ = blockBytes;
    blocks_.assign(blockBytes == 0 ? 0 : kReadAheadBlocks, Block{});
    failedBlock_ = UINT64_MAX;
    lastEnd_ = UINT64_MAX;
}

void FileDevice::DropReadAhead() {
    for (Block& block : blocks_) block.size = 0;
    failedBlock_ = UINT64_MAX;
    lastEnd_ = UINT64_MAX;
}

const FileDevice::Block* FileDevice::BlockFor(std::uint64_t at) {
    for (Block& block : blocks_) {
        if (block.size != 0 && at >= block.start && at - block.start < block.size) {
            block.lastUse = ++useClock_;
            return &block;
        }
    }
    // Only a read that goes on from an earlier one is worth a block: random small reads would
    // each pay for a whole block they barely use.
    bool sequential = at == lastEnd_;
    for (const Block& block : blocks_)
        if (block.size != 0 && block.start + block.size == at) sequential = true;
    if (!sequential) return nullptr;
    // Aligned in the source, so whole-device reads stay aligned; clipped to the window.
    const std::uint64_t aligned = at - at % blockBytes_;
    if (aligned == failedBlock_) return nullptr;
    const std::uint64_t start = std::max(aligned, base_);
    const std::uint64_t end = std::min(aligned + blockBytes_, base_ + length_);
    Block& slot = *std::min_element(blocks_.begin(), blocks_.end(),
                                    [](const Block& a, const Block& b) { return a.lastUse < b.lastUse; });
    slot.bytes.resize(blockBytes_);
    slot.size = 0;
    if (!ReadSource(start, slot.bytes.data(), static_cast<std::size_t>(end - start))) {
        failedBlock_ = aligned;
        return nullptr;
    }
    slot.start = start;
    slot.size = static_cast<std::size_t>(end - start);
    slot.lastUse = ++useClock_;
    return &slot;
}

bool FileDevice::ReadCached(std::uint64_t at, unsigned char* out, std::size_t count) {
    while (count > 0) {
        const Block* block = BlockFor(at);
        if (block == nullptr) return ReadSource(at, out, count);
        const std::size_t skip = static_cast<std::size_t>(at - block->start);
        const std::size_t piece = std::min(count, block->size - skip);
        std::memcpy(out, block->bytes.data() + skip, piece);
        out += piece;
        at += piece;
        count -= piece;
    }
    return true;
}

bool FileDevice::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
    if (offset > length_ || count > length_ - offset) return false;
    ++readCalls_;
    auto* out = static_cast<unsigned char*>(buffer);
    const std::uint64_t at = base_ + offset;
    const bool large = count >= std::min(blockBytes_, kReadAheadMaxRead);
    const bool ok = large ? ReadSource(at, out, count) : ReadCached(at, out, count);
    // Only small reads following small reads start read-ahead: the short last piece of a file
    // copied in large pieces would otherwise fetch a whole block past the file's end.
    lastEnd_ = large ? UINT64_MAX : at + count;
    return ok;
}

std::uint64_t FileDevice::PieceEnd(std::uint64_t at, std::uint64_t end) {
    return std::min(end, at - at % kFetchPiece + kFetchPiece);
}

bool FileDevice::Cached(std::uint64_t offset, std::uint64_t count) const {
    if (offset > length_ || count > length_ - offset) return false;
    return count == 0 || AllCached(base_ + offset, base_ + offset + count);
}

bool FileDevice::Fetch(std::uint64_t offset, std::uint64_t count, const Fetched& fetched) {
    if (offset >= length_) return true;
    count = std::min(count, length_ - offset);
    const std::uint64_t start = base_ + offset, stop = start + count;
    // Which pieces are in the cache is asked before any is read. Once reading, the kernel's
    // read-ahead brings in the next piece while one is read, and passing that piece over would
    // stop the read-ahead, leaving the disk idle until the next read.
    std::vector<bool> cached;
    for (std::uint64_t at = start; at < stop; at = PieceEnd(at, stop))
        cached.push_back(AllCached(at, PieceEnd(at, stop)));
    std::vector<unsigned char, PageAllocator<unsigned char>> scratch;
    std::size_t piece = 0;
    for (std::uint64_t at = start; at < stop;) {
        // Pieces in the cache are passed over and told at once, so that a thread waiting on them
        // wakes once.
        const std::uint64_t from = at;
        for (; at < stop && cached[piece]; ++piece) at = PieceEnd(at, stop);
        if (at > from && !fetched(at - start)) return true;
        if (at == stop) break;
        // The others are read whole, in order, as a copy would. A part that cannot be read ends
        // the fetch: a failing disk can take seconds over each bad sector, and the readers that
        // follow meet it anyway. (Not ReadSource: its counters belong to the thread that reads.)
        if (scratch.empty()) scratch.resize(std::min<std::uint64_t>(kFetchPiece, count));
        const std::uint64_t end = PieceEnd(at, stop);
        if (!ReadPiece(at, scratch.data(), static_cast<std::size_t>(end - at))) return false;
        at = end;
        ++piece;
        if (!fetched(at - start)) return true;
    }
    return true;
}

bool FileDevice::ReadOnce(std::uint64_t offset, void* buffer, std::size_t count) {
    if (offset > length_ || count > length_ - offset) return false;
    ++readCalls_;
    lastEnd_ = UINT64_MAX;
    return ReadSource(base_ + offset, static_cast<unsigned char*>(buffer), count);
}

}  // namespace os
