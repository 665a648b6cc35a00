/*
 * Opens an AFF image through AFFLIB and serves byte ranges of it. Open turns down whatever would
 * read as a shorter or partly zeroed image before a device is handed out, with the reason in *why.
 * Files works from the path alone, without AFFLIB's handle. Reads share that handle's one
 * position, so each seek must be followed by its own read.
 */
#include "os/AffDevice.h"

#include "os/SplitRawNames.h"

#include <afflib/afflib.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <system_error>

namespace os {

namespace {

AFFILE* File(void* file) { return static_cast<AFFILE*>(file); }

// The error_code overload does not throw on a failed lookup; a path that cannot be examined counts
// as no folder.
bool IsFolder(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

bool Exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// The raw file an .afm names first: AFFLIB puts it beside the .afm, with the extension "000".
std::string RawFile(const std::string& afm) {
    // Only the last extension goes: "disk.1.afm" gives "disk.1.000". Without a dot, rfind gives
    // npos and substr keeps the whole name.
    const std::size_t dot = afm.rfind('.');
    return afm.substr(0, dot) + ".000";
}

// "" when every page of the image is there; else which are missing. A page AFFLIB does not find
// reads back as zeros, so a lost file of a folder would pass for an image of empty space.
std::string MissingPages(AFFILE* file, std::uint64_t size) {
    const int pageSize = af_get_pagesize(file);
    if (pageSize <= 0 || size == 0) return {};
    // Rounded up so that a partly filled last page counts: 100 bytes in pages of 40 make 3 pages.
    const std::uint64_t pages =
        (size + static_cast<std::uint64_t>(pageSize) - 1) / static_cast<std::uint64_t>(pageSize);
    std::vector<bool> found(pages, false);
    // The walk over the segments must start at the first one, or pages already passed would count
    // as missing.
    af_rewind_seg(file);
    char name[AF_MAX_NAME_LEN] = {};
    for (;;) {
        std::uint32_t arg = 0;
        std::size_t length = 0;
        // No data buffer is passed, so only names and lengths are fetched. Any nonzero result ends
        // the walk; pages not seen by then count as missing.
        if (af_get_next_seg(file, name, sizeof name, &arg, nullptr, &length) != 0) break;
        // Segments that hold metadata give a negative number and are skipped.
        const std::int64_t page = af_segname_page_number(name);
        if (page >= 0 && static_cast<std::uint64_t>(page) < pages) found[static_cast<std::size_t>(page)] = true;
    }
    const auto first = std::find(found.begin(), found.end(), false);
    if (first == found.end()) return {};
    const auto missing = static_cast<std::uint64_t>(std::count(found.begin(), found.end(), false));
    // With pages of 4096 bytes and page 2 the first one absent, this is byte 8192.
    const std::uint64_t at = static_cast<std::uint64_t>(first - found.begin()) * static_cast<std::uint64_t>(pageSize);
    return std::to_string(missing) + " of its " + std::to_string(pages) + " pages " + (missing == 1 ? "is" : "are") +
           " missing, the first at byte " + std::to_string(at);
}

// The .afd folder that holds `path` beside other AFF files; "" when it is none. One file of a
// folder reads as an image of its own pages only, a shorter one.
std::string FolderOf(const std::string& path) {
    // A bare file name has an empty parent and is not looked up further. A file that is the only
    // .aff in its folder also gives "", and is opened by itself.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty() || !af_ext_is(folder.string().c_str(), "afd")) return {};
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().filename() != std::filesystem::path(path).filename() &&
            af_ext_is(entry.path().string().c_str(), "aff"))
            return folder.string();
    return {};
}

}  // namespace

AffDevice::~AffDevice() { af_close(File(file_)); }

std::unique_ptr<AffDevice> AffDevice::Open(const std::string& given, std::string* why) {
    // The extension is tested on the end of the path, so "disk.afd/" must lose its slash first;
    // "/" alone stays.
    std::string path = given;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const bool folder = IsFolder(path);
    if (folder && !af_ext_is(path.c_str(), "afd")) {
        *why = "a folder of AFF files, which AFFLIB reads only when the folder's name ends in .afd";
        return nullptr;
    }
    if (const std::string whole = folder ? std::string() : FolderOf(path); !whole.empty()) {
        *why = "one file of the AFF folder " + whole + ", which holds the image: name the folder";
        return nullptr;
    }
    // Cleared so that a failure AFFLIB reports without setting errno is not explained by an older
    // error.
    errno = 0;
    AFFILE* file = af_open(path.c_str(), O_RDONLY, 0);
    if (file == nullptr) {
        const int error = errno;
        if (af_ext_is(path.c_str(), "afm") && !Exists(RawFile(path)))
            *why = "its raw file " + RawFile(path) + " is missing";
        else
            *why = error != 0 ? std::strerror(error) : "AFFLIB cannot open it";
        return nullptr;
    }
    // From here the device owns the handle: each early return below closes it through the
    // destructor. Its size stays 0 until the image's size is known.
    std::unique_ptr<AffDevice> device(new AffDevice(file, 0));
    if (af_cannot_decrypt(file) > 0) {
        *why = "its pages are encrypted";
        return nullptr;
    }
    // typeLength goes in as the room available and comes back as the length stored, so the string
    // is built from it and not from a terminator.
    char type[8] = {};
    std::size_t typeLength = sizeof type - 1;
    if (af_identify(file) != AF_IDENTIFY_AFM &&
        af_get_seg(file, "aff_file_type", nullptr, reinterpret_cast<unsigned char*>(type), &typeLength) == 0 &&
        std::string(type, typeLength) == "AFM") {
        *why =
            "the metadata of an AFM image, whose bytes are in a raw file beside it: AFFLIB reads it only when "
            "its name ends in .afm";
        return nullptr;
    }
    const std::int64_t size = af_get_imagesize(file);
    if (size < 0) {
        *why = "AFFLIB cannot tell its size";
        return nullptr;
    }
    device->size_ = static_cast<std::uint64_t>(size);
    // An .afm keeps its bytes in raw files, not in page segments, so counting pages would call
    // them all missing.
    if (af_identify(file) != AF_IDENTIFY_AFM) {
        if (const std::string missing = MissingPages(file, device->size_); !missing.empty()) {
            *why = missing + (folder ? " (a file of the folder lost?)" : "");
            return nullptr;
        }
    }
    return device;
}

std::vector<std::string> AffDevice::Files(const std::string& given) {
    std::string path = given;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::vector<std::string> files;
    if (IsFolder(path)) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(path, error))
            if (entry.is_regular_file(error) && af_ext_is(entry.path().string().c_str(), "aff"))
                files.push_back(entry.path().string());
        // Directory iteration has no defined order; sorting makes the list repeatable.
        std::sort(files.begin(), files.end());
    } else {
        files.push_back(path);
        if (af_ext_is(path.c_str(), "afm")) {
            const std::vector<std::string> pieces = SplitRawNames::Pieces(RawFile(path));
            if (!pieces.empty())
                files.insert(files.end(), pieces.begin(), pieces.end());
            else if (Exists(RawFile(path)))
                files.push_back(RawFile(path));
        }
    }
    // Reached with an empty list only for a folder without .aff files; the caller then still gets
    // one name, as it was given.
    if (files.empty()) files.push_back(given);
    return files;
}

bool AffDevice::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
    // Written as a subtraction because offset + count could wrap. With a size of 100, 20 bytes at
    // 90 are refused, since only 10 remain.
    if (offset > size_ || count > size_ - offset) return false;
    auto* out = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        if (af_seek(File(file_), static_cast<std::int64_t>(offset), SEEK_SET) != offset) return false;
        // A read may come back short, so the loop goes on from where it ended. Zero bytes count as
        // failure, which also keeps the loop from spinning; the buffer may then be partly filled.
        const ssize_t got = af_read(File(file_), out, static_cast<ssize_t>(count));
        if (got <= 0) return false;
        out += got;
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace os
