#include "os/OutputFile.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

namespace {

// Calls interrupted in a row before the call counts as failed (EINTR): a signal breaks into one
// now and then, but a FUSE server can answer EINTR to every retry.
constexpr int maxInterrupted = 10;

}  // namespace

bool OutputFile::IsOpen() const { return fd_ >= 0; }

OutputFile::OutputFile(std::shared_ptr<const int> folder, int fd, std::string name, std::uint64_t device,
                       std::uint64_t inode)
    : folder_(std::move(folder)), fd_(fd), name_(std::move(name)), device_(device), inode_(inode) {}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::WriteAll(const void* data, std::size_t count, int* error) {
    if (fd_ < 0) {
        *error = EBADF;
        return false;
    }
    const auto* in = static_cast<const unsigned char*>(data);
    int interrupted = 0;
    while (count > 0) {
        ssize_t put = ::write(fd_, in, count);
        if (put < 0) {
            if (errno == EINTR && ++interrupted < maxInterrupted) continue;
            *error = errno;
            return false;
        }
        interrupted = 0;
        if (put == 0) {  // not expected from a regular file; do not spin on it
            *error = EIO;
            return false;
        }
        in += put;
        count -= static_cast<std::size_t>(put);
        written_ += static_cast<std::uint64_t>(put);
    }
    *error = 0;
    return true;
}

bool OutputFile::SetModificationTime(std::int64_t unixSeconds, std::uint32_t nanoseconds, int* error) {
    if (fd_ < 0 || nanoseconds >= 1'000'000'000) {
        *error = fd_ < 0 ? EBADF : EINVAL;
        return false;
    }
    timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(unixSeconds), static_cast<long>(nanoseconds)}};
    if (::futimens(fd_, times) != 0) {
        *error = errno;
        return false;
    }
    *error = 0;
    return true;
}

bool OutputFile::Sync(int* error) {
    if (fd_ < 0) {
        *error = EBADF;
        return false;
    }
    for (int interrupted = 0; ::fdatasync(fd_) != 0;) {
        if (errno == EINTR && ++interrupted < maxInterrupted) continue;
        *error = errno;
        return false;
    }
    *error = 0;
    return true;
}

void OutputFile::StartWriteBack() {
    if (fd_ >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool OutputFile::CheckWriteBack(int* error) {
    if (fd_ < 0) {
        *error = EBADF;
        return false;
    }
    // The wait ends with the check of the file's own error mark, as fdatasync's does.
    for (int interrupted = 0; ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WAIT_AFTER) != 0;) {
        if (errno == EINTR && ++interrupted < maxInterrupted) continue;
        *error = errno;
        return false;
    }
    *error = 0;
    return true;
}

bool OutputFile::SyncFileSystem(int* error) {
    if (fd_ < 0) {
        *error = EBADF;
        return false;
    }
    if (::syncfs(fd_) != 0) {
        *error = errno;
        return false;
    }
    *error = 0;
    return true;
}

bool OutputFile::WriteZeros(std::uint64_t count, int* error) {
    if (fd_ < 0) {
        *error = EBADF;
        return false;
    }
    // Past what an off_t holds no file system can go.
    if (count > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - written_) {
        *error = EFBIG;
        return false;
    }
    const auto end = static_cast<off_t>(written_ + count);
    // A file system refuses a size past its own limit here (EFBIG, or EINVAL from the seek).
    if (::ftruncate(fd_, end) != 0 || ::lseek(fd_, end, SEEK_SET) != end) {
        *error = errno;
        return false;
    }
    written_ += count;
    *error = 0;
    return true;
}

bool OutputFile::Close(int* error) {
    *error = 0;
    if (fd_ < 0) return true;
    int fd = fd_;
    fd_ = -1;
    // Linux releases the descriptor even when close fails, so it is never retried.
    if (::close(fd) != 0 && errno != EINTR) {
        *error = errno;
        return false;
    }
    return true;
}

bool OutputFile::Remove(int* error) {
    int closeError = 0;
    Close(&closeError);  // the file goes anyway, so a close error does not matter
    if (name_.empty()) {
        *error = 0;
        return true;
    }
    struct stat st {};
    if (::fstatat(*folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        *error = errno;
        return false;
    }
    if (st.st_dev != device_ || st.st_ino != inode_) {
        *error = ESTALE;  // someone replaced the name; leave their file alone
        return false;
    }
    if (::unlinkat(*folder_, name_.c_str(), 0) != 0) {
        *error = errno;
        return false;
    }
    removed_ = true;
    *error = 0;
    return true;
}

}  // namespace os
