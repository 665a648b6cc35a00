#include "os/VmdkDevice.h"

#include <algorithm>
#include <libvmdk.h>

namespace os {

namespace {

std::string Words(libvmdk_error_t* error) {
    if (error == nullptr) return "unknown error";
    char text[1024] = {};
    libvmdk_error_sprint(error, text, sizeof text);
    libvmdk_error_free(&error);
    std::string words(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == ' ')) words.pop_back();
    const std::size_t last = words.rfind('\n');
    return last == std::string::npos ? words : words.substr(last + 1);
}

libvmdk_handle_t* Handle(void* handle) { return static_cast<libvmdk_handle_t*>(handle); }

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string InFolder(const std::string& folder, std::string name) {
    const std::size_t cut = name.find_last_of("\\/");
    if (cut != std::string::npos) name.erase(0, cut + 1);
    return folder + "/" + name;
}

std::string Utf8(std::vector<uint8_t> bytes) {
    std::string text(bytes.begin(), bytes.end());
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    return text;
}

// The extents' files as the descriptor names them, in its folder.
void AddExtents(libvmdk_handle_t* handle, const std::string& folder, std::vector<std::string>* files) {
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
        libvmdk_extent_descriptor_free(&extent, nullptr);
    }
}

std::string ParentName(libvmdk_handle_t* handle) {
    size_t size = 0;
    if (libvmdk_handle_get_utf8_parent_filename_size(handle, &size, nullptr) != 1 || size == 0) return {};
    std::vector<uint8_t> name(size);
    if (libvmdk_handle_get_utf8_parent_filename(handle, name.data(), size, nullptr) != 1) return {};
    return Utf8(std::move(name));
}

}  // namespace

void VmdkDevice::Close(std::vector<void*>& chain) {
    for (void* p : chain) {
        libvmdk_handle_t* handle = Handle(p);
        libvmdk_handle_close(handle, nullptr);
        libvmdk_handle_free(&handle, nullptr);
    }
    chain.clear();
}

VmdkDevice::~VmdkDevice() { Close(chain_); }

bool VmdkDevice::OpenChain(const std::string& path, std::vector<void*>* chain, std::vector<std::string>* files,
                           std::string* why) {
    constexpr std::size_t kMostParents = 64;
    std::string current = path;
    for (std::size_t depth = 0; depth <= kMostParents; ++depth) {
        const std::string prefix = depth == 0 ? "" : "parent " + current + ": ";
        libvmdk_error_t* error = nullptr;
        libvmdk_handle_t* handle = nullptr;
        if (libvmdk_handle_initialize(&handle, &error) != 1) {
            *why = Words(error);
            return false;
        }
        if (libvmdk_handle_open(handle, current.c_str(), LIBVMDK_OPEN_READ, &error) != 1) {
            *why = prefix + Words(error);
            libvmdk_handle_free(&handle, nullptr);
            return false;
        }
        chain->push_back(handle);
        const std::string folder = FolderOf(current);
        if (files) {
            files->push_back(current);
            AddExtents(handle, folder, files);
        }
        if (libvmdk_handle_set_extent_data_files_path(handle, folder.c_str(), folder.size(), &error) != 1 ||
            libvmdk_handle_open_extent_data_files(handle, &error) != 1) {
            *why = prefix + Words(error);
            return false;
        }
        const std::string parent = ParentName(handle);
        if (parent.empty()) return true;
        current = InFolder(folder, parent);
    }
    *why = "a differential image with more than 64 parents";
    return false;
}

std::unique_ptr<VmdkDevice> VmdkDevice::Open(const std::string& path, std::string* why) {
    std::vector<void*> chain;
    if (!OpenChain(path, &chain, nullptr, why)) {
        Close(chain);
        return nullptr;
    }
    for (std::size_t i = chain.size() - 1; i > 0; --i) {
        libvmdk_error_t* error = nullptr;
        if (libvmdk_handle_set_parent_handle(Handle(chain[i - 1]), Handle(chain[i]), &error) != 1) {
            *why = "parent does not match: " + Words(error);
            Close(chain);
            return nullptr;
        }
    }
    size64_t size = 0;
    libvmdk_error_t* error = nullptr;
    if (libvmdk_handle_get_media_size(Handle(chain.front()), &size, &error) != 1) {
        *why = Words(error);
        Close(chain);
        return nullptr;
    }
    return std::unique_ptr<VmdkDevice>(new VmdkDevice(std::move(chain), size));
}

std::vector<std::string> VmdkDevice::Files(const std::string& path) {
    std::vector<void*> chain;
    std::vector<std::string> files;
    std::string ignored;
    OpenChain(path, &chain, &files, &ignored);
    Close(chain);
    if (files.empty()) files.push_back(path);
    // A monolithic sparse image is its own extent.
    std::vector<std::string> unique;
    for (const std::string& f : files)
        if (std::find(unique.begin(), unique.end(), f) == unique.end()) unique.push_back(f);
    return unique;
}

bool VmdkDevice::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
    if (offset > size_ || count > size_ - offset) return false;
    auto* out = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        const ssize_t got = libvmdk_handle_read_buffer_at_offset(Handle(chain_.front()), out, count,
                                                                 static_cast<off64_t>(offset), nullptr);
        if (got <= 0) return false;
        out += got;
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace os
