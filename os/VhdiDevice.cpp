/*
 * Adapts libvhdi to the interface that LibyalChain takes as its template argument; the two public
 * functions only pass their path on to it. Vhdi::Open opens a single image and, for a differencing
 * one, hands back the path of its parent, so that a chain can be followed one file at a time. A
 * step that fails returns false with the reason in *why.
 */
#include "os/VhdiDevice.h"

#include "os/LibyalChain.h"

#include <libvhdi.h>

namespace os {

namespace {

struct Vhdi {
    using Handle = libvhdi_file_t;
    using Error = libvhdi_error_t;
    static constexpr const char* parent = "parent";
    static constexpr const char* parents = "parents of a differencing image";

    // `files` may be null, `why` may not. *parentPath is written only for a differencing image, so
    // for the other types it keeps what the caller put there.
    static bool Open(const std::string& path, Handle** file, std::string* parentPath, std::vector<std::string>* files,
                     std::string* why) {
        Error* error = nullptr;
        if (libvhdi_file_initialize(file, &error) != 1) {
            *why = LibyalChain<Vhdi>::Words(error);
            return false;
        }
        if (libvhdi_file_open(*file, path.c_str(), LIBVHDI_OPEN_READ, &error) != 1) {
            *why = LibyalChain<Vhdi>::Words(error);
            // Freed and nulled here, so the caller has nothing to close. The failures further down
            // leave the open handle in *file, and the caller must still Close it.
            libvhdi_file_free(file, nullptr);
            *file = nullptr;
            return false;
        }
        if (files) files->push_back(path);
        uint32_t type = 0;
        if (libvhdi_file_get_disk_type(*file, &type, &error) != 1) {
            *why = LibyalChain<Vhdi>::Words(error);
            return false;
        }
        if (type != LIBVHDI_DISK_TYPE_DIFFERENTIAL) return true;
        *parentPath = ParentPath(*file, path);
        // Without its parent a differencing image holds only the changed sectors, so a missing
        // name fails the open.
        if (parentPath->empty()) {
            *why = "a differencing image whose parent is not named";
            return false;
        }
        return true;
    }
    static int SetParent(Handle* child, Handle* parentHandle, Error** error) {
        return libvhdi_file_set_parent_file(child, parentHandle, error);
    }
    static int MediaSize(Handle* file, std::uint64_t* size, Error** error) {
        size64_t media = 0;
        const int got = libvhdi_file_get_media_size(file, &media, error);
        *size = media;
        return got;
    }
    // Gives the number of bytes read, which can be less than `count`, or -1 on error; the null
    // error argument drops the reason.
    static long long Read(Handle* file, void* buffer, std::size_t count, std::uint64_t offset) {
        return libvhdi_file_read_buffer_at_offset(file, buffer, count, static_cast<off64_t>(offset), nullptr);
    }
    // The handle is passed by value, so libvhdi_file_free nulls only this copy: the caller's
    // pointer is dangling afterwards.
    static void Close(Handle* file) {
        libvhdi_file_close(file, nullptr);
        libvhdi_file_free(&file, nullptr);
    }
    static void Print(Error* error, char* text, std::size_t size) { libvhdi_error_sprint(error, text, size); }
    static void Free(Error** error) { libvhdi_error_free(error); }

    // The parent's file: its name as the child's header gives it (a Windows path, often absolute
    // on the machine that made it), in the child's folder.
    static std::string ParentPath(Handle* file, const std::string& child) {
        size_t size = 0;
        if (libvhdi_file_get_utf8_parent_filename_size(file, &size, nullptr) != 1 || size == 0) return {};
        std::string name(size, '\0');
        if (libvhdi_file_get_utf8_parent_filename(file, reinterpret_cast<uint8_t*>(name.data()), size, nullptr) != 1)
            return {};
        // The size counts the terminating zero, which must not end up inside the path.
        name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
        // "C:\vm\base.vhd" named by "/img/child.vhd" becomes "/img/base.vhd"; a child given
        // without a folder yields plain "base.vhd".
        const std::size_t cut = name.find_last_of("\\/");
        if (cut != std::string::npos) name.erase(0, cut + 1);
        if (name.empty()) return {};
        const std::size_t slash = child.rfind('/');
        return slash == std::string::npos ? name : child.substr(0, slash + 1) + name;
    }
};

}  // namespace

std::unique_ptr<Device> VhdiDevice::Open(const std::string& path, std::string* why) {
    return LibyalChain<Vhdi>::Open(path, why);
}

std::vector<std::string> VhdiDevice::Files(const std::string& path) { return LibyalChain<Vhdi>::Files(path); }

}  // namespace os
