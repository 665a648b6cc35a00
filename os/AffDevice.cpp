#include "os/AffDevice.h"

#include <afflib/afflib.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace os {

namespace {

AFFILE* File(void* file) { return static_cast<AFFILE*>(file); }

}  // namespace

AffDevice::~AffDevice() { af_close(File(file_)); }

std::unique_ptr<AffDevice> AffDevice::Open(const std::string& path, std::string* why) {
    errno = 0;
    AFFILE* file = af_open(path.c_str(), O_RDONLY, 0);
    if (file == nullptr) {
        *why = errno != 0 ? std::strerror(errno) : "AFFLIB cannot open it";
        return nullptr;
    }
    if (af_cannot_decrypt(file) > 0) {
        af_close(file);
        *why = "its pages are encrypted";
        return nullptr;
    }
    const std::int64_t size = af_get_imagesize(file);
    if (size < 0) {
        af_close(file);
        *why = "AFFLIB cannot tell its size";
        return nullptr;
    }
    return std::unique_ptr<AffDevice>(new AffDevice(file, static_cast<std::uint64_t>(size)));
}

bool AffDevice::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
    if (offset > size_ || count > size_ - offset) return false;
    auto* out = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        if (af_seek(File(file_), static_cast<std::int64_t>(offset), SEEK_SET) != offset) return false;
        const ssize_t got = af_read(File(file_), out, static_cast<ssize_t>(count));
        if (got <= 0) return false;
        out += got;
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace os
