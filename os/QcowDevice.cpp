/*
 * Opens QCOW images through libqcow by handing a set of static functions, types and words to the
 * LibyalChain template, to which both public methods forward. Opening an image also works out the
 * path of its backing file, so that a chain can be followed from image to parent. An empty parent
 * path means that the image names none.
 */
#include "os/QcowDevice.h"

#include "os/LibyalChain.h"

#include <libqcow.h>

namespace os {

namespace {

struct Qcow {
    using Handle = libqcow_file_t;
    using Error = libqcow_error_t;
    static constexpr const char* parent = "backing file";
    static constexpr const char* parents = "backing files";

    static bool Open(const std::string& path, Handle** file, std::string* parentPath, std::vector<std::string>* files,
                     std::string* why) {
        Error* error = nullptr;
        // A failing libqcow call hands over an error object, which is turned into text for *why.
        if (libqcow_file_initialize(file, &error) != 1) {
            *why = LibyalChain<Qcow>::Words(error);
            return false;
        }
        if (libqcow_file_open(*file, path.c_str(), LIBQCOW_OPEN_READ, &error) != 1) {
            *why = LibyalChain<Qcow>::Words(error);
            // The handle was already allocated, so it is freed and nulled here, leaving the caller
            // nothing to close.
            libqcow_file_free(file, nullptr);
            *file = nullptr;
            return false;
        }
        // Recorded before the encryption check, so an encrypted image is still listed although
        // opening it fails.
        if (files) files->push_back(path);
        if (libqcow_file_is_locked(*file, nullptr) == 1) {
            *why = "encrypted: decrypt it with qemu-img convert first";
            return false;
        }
        *parentPath = BackingPath(*file, path);
        return true;
    }
    static int SetParent(Handle* child, Handle* parentHandle, Error** error) {
        return libqcow_file_set_parent_file(child, parentHandle, error);
    }
    // *size is written even on failure, so it counts only when the result is 1.
    static int MediaSize(Handle* file, std::uint64_t* size, Error** error) {
        size64_t media = 0;
        const int got = libqcow_file_get_media_size(file, &media, error);
        *size = media;
        return got;
    }
    static long long Read(Handle* file, void* buffer, std::size_t count, std::uint64_t offset) {
        return libqcow_file_read_buffer_at_offset(file, buffer, count, static_cast<off64_t>(offset), nullptr);
    }
    static void Close(Handle* file) {
        libqcow_file_close(file, nullptr);
        // The free call nulls only this function's copy of the pointer; the caller's handle is
        // stale afterwards.
        libqcow_file_free(&file, nullptr);
    }
    static void Print(Error* error, char* text, std::size_t size) { libqcow_error_sprint(error, text, size); }
    static void Free(Error** error) { libqcow_error_free(error); }

    // The backing file as qemu finds it: an absolute name as it is, a relative one beside the image.
    static std::string BackingPath(Handle* file, const std::string& image) {
        size_t size = 0;
        if (libqcow_file_get_utf8_backing_filename_size(file, &size, nullptr) != 1 || size == 0) return {};
        std::string name(size, '\0');
        if (libqcow_file_get_utf8_backing_filename(file, reinterpret_cast<uint8_t*>(name.data()), size, nullptr) != 1)
            return {};
        // The size libqcow reports includes the terminating zero, so the name is cut at the first
        // one.
        name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
        if (name.empty() || name.front() == '/') return name;
        // With image "/img/a.qcow2", the name "base.qcow2" becomes "/img/base.qcow2"; an image
        // path without a slash leaves the name relative to the working directory.
        const std::size_t slash = image.rfind('/');
        return slash == std::string::npos ? name : image.substr(0, slash + 1) + name;
    }
};

}  // namespace

std::unique_ptr<Device> QcowDevice::Open(const std::string& path, std::string* why) {
    return LibyalChain<Qcow>::Open(path, why);
}

std::vector<std::string> QcowDevice::Files(const std::string& path) { return LibyalChain<Qcow>::Files(path); }

}  // namespace os
