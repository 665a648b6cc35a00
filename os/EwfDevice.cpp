/*
 * Presents the media inside a set of EWF segment files as one run of bytes. Open finds the
 * segments and gives them to a libewf handle, which the device then owns until it is destroyed.
 * ReadAt copies bytes through that handle, then gathers the checksum errors libewf has noted and
 * fails if its range touches one, so a damaged range stays refused for the life of the device.
 */
#include "os/EwfDevice.h"

#include <libewf.h>

namespace os {

namespace {

// libewf's words for what failed, its innermost reason last.
std::string Words(libewf_error_t* error) {
    // Open also gets here with no libewf error, when the sector size is 0.
    if (error == nullptr) return "unknown error";
    char text[1024] = {};
    libewf_error_sprint(error, text, sizeof text);
    // Frees the caller's error through a copy of its pointer, so the caller must not use it
    // afterwards.
    libewf_error_free(&error);
    std::string words(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == ' ')) words.pop_back();
    // One line: libewf stacks its callers' messages a line each.
    const std::size_t last = words.rfind('\n');
    return last == std::string::npos ? words : words.substr(last + 1);
}

libewf_handle_t* Handle(void* handle) { return static_cast<libewf_handle_t*>(handle); }

}  // namespace

EwfDevice::~EwfDevice() {
    libewf_handle_t* handle = Handle(handle_);
    libewf_handle_close(handle, nullptr);
    libewf_handle_free(&handle, nullptr);
}

bool EwfDevice::Reads(const std::string& path) {
    libewf_error_t* error = nullptr;
    const int known = libewf_check_file_signature(path.c_str(), &error);
    libewf_error_free(&error);
    // Anything but 1, a failed check included, counts as not readable.
    return known == 1;
}

std::vector<std::string> EwfDevice::Segments(const std::string& path) {
    char** names = nullptr;
    int count = 0;
    libewf_error_t* error = nullptr;
    if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &error) != 1) {
        libewf_error_free(&error);
        return {path};
    }
    // Copies the names, as the next call frees libewf's own array.
    std::vector<std::string> segments(names, names + count);
    libewf_glob_free(names, count, nullptr);
    if (segments.empty()) segments.push_back(path);
    return segments;
}

std::unique_ptr<EwfDevice> EwfDevice::Open(const std::string& path, std::string* why) {
    char** names = nullptr;
    int count = 0;
    libewf_error_t* error = nullptr;
    if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &error) != 1) {
        *why = Words(error);
        return nullptr;
    }
    libewf_handle_t* handle = nullptr;
    if (libewf_handle_initialize(&handle, &error) != 1) {
        libewf_glob_free(names, count, nullptr);
        *why = Words(error);
        return nullptr;
    }
    const int opened = libewf_handle_open(handle, names, count, LIBEWF_OPEN_READ, &error);
    libewf_glob_free(names, count, nullptr);
    size64_t size = 0;
    uint32_t sectorBytes = 0;
    // The order matters: media size and sector size are asked only of a handle that opened. A
    // sector size of 0 is refused because Bad turns sectors into bytes with it.
    if (opened != 1 || libewf_handle_get_media_size(handle, &size, &error) != 1 ||
        libewf_handle_get_bytes_per_sector(handle, &sectorBytes, &error) != 1 || sectorBytes == 0) {
        *why = Words(error);
        libewf_handle_close(handle, nullptr);
        libewf_handle_free(&handle, nullptr);
        return nullptr;
    }
    return std::unique_ptr<EwfDevice>(new EwfDevice(handle, size, sectorBytes));
}

void EwfDevice::CollectChecksumErrors() {
    uint32_t count = 0;
    if (libewf_handle_get_number_of_checksum_errors(Handle(handle_), &count, nullptr) != 1) return;
    // Entry i of bad_ stands for libewf's error i, so its size is where to go on: with 2 held and
    // a count of 3, only error 2 is fetched. An error that cannot be fetched still takes a place,
    // as an empty range that matches no read.
    for (std::uint32_t i = static_cast<std::uint32_t>(bad_.size()); i < count; ++i) {
        uint64_t first = 0, sectors = 0;
        if (libewf_handle_get_checksum_error(Handle(handle_), i, &first, &sectors, nullptr) == 1)
            bad_.push_back({first, sectors});
        else
            bad_.push_back({0, 0});
    }
}

bool EwfDevice::Bad(std::uint64_t offset, std::size_t count) const {
    for (const Sectors& s : bad_) {
        // Half-open byte ranges: with 512-byte sectors, first 8 and count 64 cover 4096 up to
        // 36864, so a read at 36864 does not touch them.
        const std::uint64_t begin = s.first * sectorBytes_, end = (s.first + s.count) * sectorBytes_;
        if (offset < end && begin < offset + count) return true;
    }
    return false;
}

bool EwfDevice::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
    // Subtracting after the first test keeps a huge offset or count from wrapping round.
    if (offset > size_ || count > size_ - offset) return false;
    auto* out = static_cast<unsigned char*>(buffer);
    for (std::uint64_t at = offset, left = count; left > 0;) {
        const ssize_t got = libewf_handle_read_random(Handle(handle_), out, static_cast<std::size_t>(left),
                                                      static_cast<off64_t>(at), nullptr);
        // 0 bytes is a failure too, or the loop would never end.
        if (got <= 0) return false;
        out += got;
        at += static_cast<std::uint64_t>(got);
        left -= static_cast<std::uint64_t>(got);
    }
    // Must come before Bad, so that errors met by this very read count against it.
    CollectChecksumErrors();
    return !Bad(offset, count);
}

}  // namespace os
