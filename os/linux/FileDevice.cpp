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
    // Else mincore of a mapping that touches no page, much slower. For a source this process may
    // not write it reports only its own mappings, so nothing looks cached.
    void* map = ::mmap(nullptr, pages * page, PROT_READ, MAP_SHARED, fd_, static_cast<off_t>(first));
    if (map == MAP_FAILED) return false;
    std::vector<unsigned char> resident(pages);
    const bool all = ::mincore(map, pages * page, resident.data()) == 0 &&
                     std::all_of(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; });
    ::munmap(map, pages * page);
    return all;
}

bool FileDevice::ReadPiece(std::uint64_t at, unsigned char* out, std::size_t count) const {
    int interrupted = 0;
    while (count > 0) {
        const ssize_t got = ::pread(fd_, out, count, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR && ++interrupted < kMaxInterrupted) continue;
        if (got <= 0) return false;
        interrupted = 0;
        out += got;
        at += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace os
