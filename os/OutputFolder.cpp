#include "os/OutputFolder.h"

#include "os/Sysfs.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

namespace {

// Consecutive names found taken in one call before giving up: only a folder that calls every
// name taken gets there.
constexpr std::uint64_t kMaxTakenInARow = 1'000'000;

std::shared_ptr<const int> Share(int fd) {
    return std::shared_ptr<const int>(new int(fd), [](const int* p) {
        ::close(*p);
        delete p;
    });
}

bool ValidName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Cuts at most `bytes` bytes of `text`, backing off so no UTF-8 sequence is split.
std::string Cut(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    return text.substr(0, bytes);
}

}  // namespace

OutputFolder::OutputFolder(std::shared_ptr<const int> fd, std::string path, std::uint64_t device)
    : fd_(std::move(fd)), path_(std::move(path)), device_(device) {}

bool OutputFolder::MakeDirectory(const std::string& path, int* error) {
    if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
        *error = 0;
        return true;
    }
    *error = errno;
    return false;
}

std::unique_ptr<OutputFolder> OutputFolder::Open(const std::string& path, int* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)  // writable and searchable but not listable still works
        fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *error = errno;
        ::close(fd);
        return nullptr;
    }
    *error = 0;
    return std::unique_ptr<OutputFolder>(new OutputFolder(Share(fd), path, st.st_dev));
}

std::unique_ptr<OutputFile> OutputFolder::CreateExclusive(const std::string& name, int* error) {
    if (!ValidName(name)) {
        *error = EINVAL;
        return nullptr;
    }
    int fd;
    do {
        fd = ::openat(*fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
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

std::unique_ptr<OutputFile> OutputFolder::CreateWithFreeName(const std::string& name, int* error) {
    std::uint64_t& next = nextNumber_.try_emplace(name, 1).first->second;
    for (std::uint64_t tries = 0; tries < kMaxTakenInARow; ++tries) {
        auto file = CreateExclusive(next == 1 ? name : NumberedName(name, next), error);
        if (file || *error != EEXIST) {
            if (file) ++next;
            return file;
        }
        ++next;
    }
    return nullptr;
}

std::unique_ptr<OutputFolder> OutputFolder::MakeSubfolder(const std::string& name, int* error) {
    if (!ValidName(name)) {
        *error = EINVAL;
        return nullptr;
    }
    if (::mkdirat(*fd_, name.c_str(), 0755) != 0 && errno != EEXIST) {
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
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *error = errno;
        ::close(fd);
        return nullptr;
    }
    *error = 0;
    return std::unique_ptr<OutputFolder>(new OutputFolder(Share(fd), path_ + "/" + name, st.st_dev));
}

std::string OutputFolder::NumberedName(const std::string& name, std::uint64_t n) {
    const std::string suffix = " (" + std::to_string(n) + ")";
    std::string stem = name, extension;
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    if (suffix.size() + extension.size() >= NAME_MAX) {  // no room for a stem: number the whole
        stem = name;
        extension.clear();
    }
    return Cut(stem, NAME_MAX - suffix.size() - extension.size()) + suffix + extension;
}

bool OutputFolder::Sync(int* error) {
    if (::syncfs(*fd_) != 0) {
        *error = errno;
        return false;
    }
    *error = 0;
    return true;
}

bool OutputFolder::LiesOnBlockDevice(std::uint64_t blockDevice, const std::string& sysRoot) const {
    if (blockDevice == 0) return false;
    if (device_ == blockDevice) return true;
    return Sysfs::WholeDiskOf(sysRoot, device_) == blockDevice;
}

}  // namespace os
