/*
 * Adapts libvmdk to the interface that LibyalChain takes as its template argument. Vmdk::Open
 * works in two stages, first the descriptor and then the extent data files it lists, and reports
 * the path of a parent if the image names one. Names stored in the image are cut to their last
 * component and looked for in the descriptor's folder, so an image moved from another machine
 * still opens as long as its files lie together.
 */
#include "os/VmdkDevice.h"

#include "os/LibyalChain.h"

#include <libvmdk.h>

namespace os {

namespace {

// "/img/a.vmdk" gives "/img", "/a.vmdk" gives "/" rather than an empty string, and a bare "a.vmdk"
// gives ".".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// Both separators are cut at, since a descriptor written on Windows may hold "C:\vm\a-s001.vmdk";
// with the folder "/img" that becomes "/img/a-s001.vmdk".
std::string InFolder(const std::string& folder, std::string name) {
    const std::size_t cut = name.find_last_of("\\/");
    if (cut != std::string::npos) name.erase(0, cut + 1);
    return folder + "/" + name;
}

// Stops at the first zero byte: libvmdk's sizes count the terminator, which would otherwise become
// part of the file name.
std::string Utf8(std::vector<uint8_t> bytes) {
    std::string text(bytes.begin(), bytes.end());
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    return text;
}

// The extents' files as the descriptor names them, in its folder.
void AddExtents(libvmdk_handle_t* handle, const std::string& folder, std::vector<std::string>* files) {
    // Works as far as it can: without a count nothing is added, and an extent whose descriptor or
    // name cannot be read is skipped. The names are not checked against the disk.
    int count = 0;
    if (libvmdk_handle_get_number_of_extents(handle, &count, nullptr) != 1) return;
    for (int i = 0; i < count; ++i) {
        libvmdk_extent_descriptor_t* extent = nullptr;
        if (libvmdk_handle_get_extent_descriptor(handle, i, &extent, nullptr) != 1) continue;
        size_t size = 0;
        if (libvmdk_extent_descriptor_get_utf8_filename_size(extent, &size, nullptr) == 1 && size > 0) {
            std::vector<uint8_t> name(size);
            if (libvmdk_extent_descriptor_get_utf8_filename(extent, name.data(), size, nullptr) == 1)
                files->push_back(InFolder(folder, Utf8(std::move(name))));
        }
        // Each descriptor obtained belongs to this loop and is freed whether or not its name could
        // be read.
        libvmdk_extent_descriptor_free(&extent, nullptr);
    }
}

// An empty result stands both for an image without a parent and for a name that could not be read.
std::string ParentName(libvmdk_handle_t* handle) {
    size_t size = 0;
    if (libvmdk_handle_get_utf8_parent_filename_size(handle, &size, nullptr) != 1 || size == 0) return {};
    std::vector<uint8_t> name(size);
    if (libvmdk_handle_get_utf8_parent_filename(handle, name.data(), size, nullptr) != 1) return {};
    return Utf8(std::move(name));
}

struct Vmdk {
    using Handle = libvmdk_handle_t;
    using Error = libvmdk_error_t;
    static constexpr const char* parent = "parent";
    static constexpr const char* parents = "parents of a differential image";

    // `files` may be null, `why` may not. *parentPath is written only when the image names a
    // parent.
    static bool Open(const std::string& path, Handle** handle, std::string* parentPath, std::vector<std::string>* files,
                     std::string* why) {
        Error* error = nullptr;
        if (libvmdk_handle_initialize(handle, &error) != 1) {
            *why = LibyalChain<Vmdk>::Words(error);
            return false;
        }
        if (libvmdk_handle_open(*handle, path.c_str(), LIBVMDK_OPEN_READ, &error) != 1) {
            *why = LibyalChain<Vmdk>::Words(error);
            // Freed and nulled here, so the caller has nothing to close; a failure with the
            // extents below leaves the handle open in *handle for the caller to Close.
            libvmdk_handle_free(handle, nullptr);
            *handle = nullptr;
            return false;
        }
        const std::string folder = FolderOf(path);
        // Listed before the extents are opened, so that a missing extent still leaves the full
        // list of names in *files.
        if (files) {
            files->push_back(path);
            AddExtents(*handle, folder, files);
        }
        // The folder has to be set first: libvmdk uses it to find the data files that the second
        // call opens.
        if (libvmdk_handle_set_extent_data_files_path(*handle, folder.c_str(), folder.size(), &error) != 1 ||
            libvmdk_handle_open_extent_data_files(*handle, &error) != 1) {
            *why = LibyalChain<Vmdk>::Words(error);
            return false;
        }
        const std::string parentName = ParentName(*handle);
        if (!parentName.empty()) *parentPath = InFolder(folder, parentName);
        return true;
    }
    static int SetParent(Handle* child, Handle* parentHandle, Error** error) {
        return libvmdk_handle_set_parent_handle(child, parentHandle, error);
    }
    // *size is written whatever the outcome, so it counts only when the result is 1.
    static int MediaSize(Handle* handle, std::uint64_t* size, Error** error) {
        size64_t media = 0;
        const int got = libvmdk_handle_get_media_size(handle, &media, error);
        *size = media;
        return got;
    }
    // Gives the number of bytes read, which can be less than `count`, or -1 on error.
    static long long Read(Handle* handle, void* buffer, std::size_t count, std::uint64_t offset) {
        return libvmdk_handle_read_buffer_at_offset(handle, buffer, count, static_cast<off64_t>(offset), nullptr);
    }
    // Only the local copy of the pointer is nulled; the caller must not use its own again.
    static void Close(Handle* handle) {
        libvmdk_handle_close(handle, nullptr);
        libvmdk_handle_free(&handle, nullptr);
    }
    static void Print(Error* error, char* text, std::size_t size) { libvmdk_error_sprint(error, text, size); }
    static void Free(Error** error) { libvmdk_error_free(error); }
};

}  // namespace

std::unique_ptr<Device> VmdkDevice::Open(const std::string& path, std::string* why) {
    return LibyalChain<Vmdk>::Open(path, why);
}

std::vector<std::string> VmdkDevice::Files(const std::string& path) { return LibyalChain<Vmdk>::Files(path); }

}  // namespace os
