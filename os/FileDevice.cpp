#include "os/FileDevice.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

FileDevice::FileDevice(int fd, std::string path, std::uint64_t base, std::uint64_t length,
                       std::uint64_t deviceNumber)
    : fd_(fd), path_(std::move(path)), base_(base), length_(length), deviceNumber_(deviceNumber) {}

FileDevice::~FileDevice() { ::close(fd_); }

std::int64_t FileDevice::SourceSize(int fd) {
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

std::unique_ptr<FileDevice> FileDevice::Open(const std::string& path, std::uint64_t offset,
                                             std::uint64_t length, int* error) {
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

bool FileDevice::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
    if (offset > length_ || count > length_ - offset) return false;
    auto* out = static_cast<unsigned char*>(buffer);
    std::uint64_t at = base_ + offset;
    while (count > 0) {
        ssize_t got = ::pread(fd_, out, count, static_cast<off_t>(at));
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return false;  // the source ended early
        out += got;
        at += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace os
