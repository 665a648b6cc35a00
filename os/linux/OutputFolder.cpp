#include "os/OutputFolder.h"

#include "os/Utf16.h"

#include <cerrno>
#include <climits>
#include <functional>
#include <iterator>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace os {

namespace {

std::shared_ptr<const int> Share(int fd) {
    return std::shared_ptr<const int>(new int(fd), [](const int* p) {
        ::close(*p);
        delete p;
    });
}

// Local disk file systems have a syncfs that writes out every dirty file and name, flushes the
// disk's cache and reports write-back errors (the superblock's error sequence, Linux 5.8 on).
// FAT's and exFAT's does not flush the disk's cache, FUSE's reaches the server only if it opts
// in, and network file systems report errors at each file's fsync or close.
OutputFolder::Flush FlushFor(decltype(statfs::f_type) type) {
    switch (type) {
        case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC: return OutputFolder::Flush::Together;
        case TMPFS_MAGIC:
        case RAMFS_MAGIC: return OutputFolder::Flush::Nothing;
        default: return OutputFolder::Flush::EachFile;
    }
}

bool ValidName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

OutputFolder::OutputFolder(std::shared_ptr<const int> fd, std::string path, std::uint64_t device, std::uint64_t inode,
                           bool pathOnly)
    : fd_(std::move(fd)), path_(std::move(path)), device_(device), inode_(inode), pathOnly_(pathOnly) {}

bool OutputFolder::MakeDirectory(const std::string& path, int* error, bool* made) {
    const bool madeNow = ::mkdir(path.c_str(), 0700) == 0;
    if (made) *made = madeNow;
    if (madeNow || errno == EEXIST) {
        *error = 0;
        return true;
    }
    *error = errno;
    return false;
}

std::unique_ptr<OutputFolder> OutputFolder::Open(const std::string& path, int* error, bool followLink) {
    const int flags = O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    bool pathOnly = false;
    int fd = ::open(path.c_str(), O_RDONLY | flags);
    if (fd < 0 && errno == EACCES) {  // writable and searchable but not listable still works
        fd = ::open(path.c_str(), O_PATH | flags);
        pathOnly = true;
    }
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    return Adopt(fd, path, pathOnly, error);
}

std::unique_ptr<OutputFolder> OutputFolder::Adopt(int fd, std::string path, bool pathOnly, int* error) {
    struct stat st {};
    struct statfs fs {};
    if (::fstat(fd, &st) != 0 || ::fstatfs(fd, &fs) != 0) {
        *error = errno;
        ::close(fd);
        return nullptr;
    }
    *error = 0;
    std::unique_ptr<OutputFolder> folder(new OutputFolder(Share(fd), std::move(path), st.st_dev, st.st_ino, pathOnly));
    folder->flush_ = FlushFor(fs.f_type);
    return folder;
}

bool OutputFolder::CheckWritable(int* error) const {
    int fd = ::openat(*fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        *error = 0;
        return true;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != ENOENT) {  // the last two: no O_TMPFILE here
        *error = errno;
        return false;
    }
    if (::faccessat(*fd_, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        *error = errno;
        return false;
    }
    *error = 0;
    return true;
}

std::unique_ptr<OutputFile> OutputFolder::CreateExclusive(const std::string& name, int* error) {
    if (!ValidName(name)) {
        *error = EINVAL;
        return nullptr;
    }
    int fd;
    do {
        fd = ::openat(*fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *error = errno;
        ::close(fd);
        ::unlinkat(*fd_, name.c_str(), 0);  // just created by us, empty
        return nullptr;
    }
    *error = 0;
    return std::unique_ptr<OutputFile>(new OutputFile(fd_, fd, name, st.st_dev, st.st_ino));
}

std::unique_ptr<OutputFile> OutputFolder::CreateUnnamed(int* error) {
    if (noUnnamedFiles_) {
        *error = EOPNOTSUPP;
        return nullptr;
    }
    int fd;
    do {
        fd = ::openat(*fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = errno == EISDIR || errno == ENOENT ? EOPNOTSUPP : errno;  // kernels without O_TMPFILE
        if (*error == EOPNOTSUPP) noUnnamedFiles_ = true;
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *error = errno;
        ::close(fd);
        return nullptr;
    }
    *error = 0;
    return std::unique_ptr<OutputFile>(new OutputFile(fd_, fd, std::string(), st.st_dev, st.st_ino));
}

bool OutputFolder::LinkWithFreeName(OutputFile& file, const std::string& name, int* error) {
    if (!file.IsOpen() || !file.Name().empty() || !ValidName(name)) {
        *error = EINVAL;
        return false;
    }
    // AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH; the /proc link of the descriptor does not.
    const std::string self = "/proc/self/fd/" + std::to_string(file.fd_);
    auto link = [&](const std::string& candidate) {
        if (::linkat(file.fd_, "", *fd_, candidate.c_str(), AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT && errno != EPERM) return false;
        return ::linkat(AT_FDCWD, self.c_str(), *fd_, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0;
    };
    // Numbered as CreateWithFreeName does, from the same memory of the next number per name.
    const int result = TryFreeNames(name, [&](const std::string& candidate) {
        if (!link(candidate)) return errno;
        file.name_ = candidate;
        return 0;
    });
    *error = result;
    return result == 0;
}

// Linux file systems keep no named data streams (their extended attributes are something else).
std::unique_ptr<OutputFile> OutputFolder::CreateStream(OutputFile&, const std::string&, int* error) {
    *error = EOPNOTSUPP;
    return nullptr;
}

bool OutputFolder::Holds(const std::string& name) const {
    // A path as long as PATH_MAX or longer is entered a part at a time, each part shorter and
    // ending at a '/', from the handle of the folder the part before opened.
    int at = *fd_;
    int opened = -1;
    std::size_t from = 0;
    bool entered = true;
    while (name.size() - from >= PATH_MAX) {
        const std::size_t slash = name.rfind('/', from + PATH_MAX - 2);
        if (slash == std::string::npos || slash < from) {
            entered = false;  // one component longer than any name: nothing can be there
            break;
        }
        const std::string part = name.substr(from, slash - from);
        const int next = ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (opened >= 0) ::close(opened);
        opened = next;
        if (next < 0) {
            entered = false;
            break;
        }
        at = next;
        from = slash + 1;
    }
    struct stat st {};
    // Anything that stops the look (a folder on the way missing or not one, a loop of links, no
    // right to search) leaves the name free as far as can be told: the create says why.
    const bool held = entered && ::fstatat(at, name.c_str() + from, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (opened >= 0) ::close(opened);
    return held;
}

bool OutputFolder::HoldsNothing() const {
    const int fd = ::openat(*fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool empty = true;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    if (errno != 0) empty = false;  // a listing cut short proves nothing
    ::closedir(dir);
    return empty;
}

std::unique_ptr<OutputFolder> OutputFolder::MakeSubfolder(const std::string& name, int* error) {
    if (!ValidName(name)) {
        *error = EINVAL;
        return nullptr;
    }
    if (::mkdirat(*fd_, name.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = errno;
        return nullptr;
    }
    int fd;
    do {
        fd = ::openat(*fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    std::unique_ptr<OutputFolder> sub = Adopt(fd, path_ + "/" + name, false, error);
    if (sub) sub->noUnnamedFiles_ = noUnnamedFiles_;  // the same file system, most likely
    return sub;
}

bool OutputFolder::Sync(int* error) {
    int fd = *fd_;
    if (pathOnly_) {
        // syncfs refuses an O_PATH descriptor (EBADF); any open file of the same file system does.
        fd = ::openat(*fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
            *error = errno;
            return false;
        }
    }
    const bool synced = ::syncfs(fd) == 0;
    *error = synced ? 0 : errno;
    if (pathOnly_) ::close(fd);
    return synced;
}

}  // namespace os
