#include "os/FileDevice.h"

#include "os/PageAllocator.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace os {

namespace {

// Reads interrupted in a row before the read counts as failed: a signal breaks into one now and
// then (the handlers here restart reads), but a FUSE server can answer EINTR to every retry.
constexpr int kMaxInterrupted = 10;

}  // namespace

FileDevice::FileDevice(NativeHandle fd, std::string path, std::uint64_t base, std::uint64_t length,
                       std::uint64_t deviceNumber)
    : fd_(fd), path_(std::move(path)), base_(base), length_(length), deviceNumber_(deviceNumber) {
    SetReadAhead(kDefaultReadAheadBlock);
}

FileDevice::~FileDevice() { ::close(fd_); }

std::int64_t FileDevice::SourceSize(NativeHandle fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    if (S_ISBLK(st.st_mode)) {
        std::uint64_t bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) return -1;
        return static_cast<std::int64_t>(bytes);
    }
    if (S_ISREG(st.st_mode)) return st.st_size;
    errno = ENODEV;  // pipes, directories and character devices hold no volume
    return -1;
}

std::unique_ptr<FileDevice> FileDevice::Open(const std::string& path, std::uint64_t offset, std::uint64_t length,
                                             int* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    std::int64_t size = SourceSize(fd);
    if (size < 0) {
        *error = errno;
        ::close(fd);
        return nullptr;
    }
    auto total = static_cast<std::uint64_t>(size);
    if (offset > total || length > total - offset) {
        *error = EINVAL;
        ::close(fd);
        return nullptr;
    }
    if (length == 0) length = total - offset;
    struct stat st {};
    std::uint64_t deviceNumber = ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) ? st.st_rdev : 0;
    *error = 0;
    return std::unique_ptr<FileDevice>(new FileDevice(fd, path, offset, length, deviceNumber));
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

bool FileDevice::ReadSource(std::uint64_t at, unsigned char* out, std::size_t count) {
    int interrupted = 0;
    while (count > 0) {
        ++sourceReads_;
        ssize_t got = ::pread(fd_, out, count, static_cast<off_t>(at));
        if (got < 0) {
            if (errno == EINTR && ++interrupted < kMaxInterrupted) continue;
            return false;
        }
        interrupted = 0;
        if (got == 0) return false;  // the source ended early
        out += got;
        sourceBytes_ += static_cast<std::uint64_t>(got);
        at += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
    return true;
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

namespace {

// cachestat(2), Linux 6.5 on; Debian 12's headers do not have it yet. Its number is the same on
// every architecture.
constexpr long kCachestat = 451;
struct CachestatRange {
    std::uint64_t off;
    std::uint64_t len;
};
struct Cachestat {
    std::uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
};

}  // namespace

bool FileDevice::AllCached(std::uint64_t at, std::uint64_t end) const {
    static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t first = at - at % page, pages = (end - first + page - 1) / page;
    // Neither asks the disk for anything, as a read would: even RWF_NOWAIT starts read-ahead of
    // the page it asks for, and a fast disk has it in before the answer.
    static std::atomic<bool> noCachestat = false;
    if (!noCachestat) {
        CachestatRange range{first, pages * page};
        Cachestat stat{};
        if (::syscall(kCachestat, fd_, &range, &stat, 0) == 0) return stat.cached == pages;
        if (errno == ENOSYS) noCachestat = true;
    }
    // mincore of a mapping that touches no page, about fifty times slower. For a source this
    // process may not write it reports only its own mappings, so nothing looks cached.
    void* map = ::mmap(nullptr, pages * page, PROT_READ, MAP_SHARED, fd_, static_cast<off_t>(first));
    if (map == MAP_FAILED) return false;
    std::vector<unsigned char> resident(pages);
    const bool all = ::mincore(map, pages * page, resident.data()) == 0 &&
                     std::all_of(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; });
    ::munmap(map, pages * page);
    return all;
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
        int interrupted = 0;
        for (const std::uint64_t end = PieceEnd(at, stop); at < end;) {
            const ssize_t got =
                ::pread(fd_, scratch.data(), static_cast<std::size_t>(end - at), static_cast<off_t>(at));
            if (got < 0 && errno == EINTR && ++interrupted < kMaxInterrupted) continue;
            if (got <= 0) return false;
            interrupted = 0;
            at += static_cast<std::uint64_t>(got);
        }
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
