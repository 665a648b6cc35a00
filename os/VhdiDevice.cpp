#include "os/VhdiDevice.h"

#include <libvhdi.h>

namespace os {

namespace {

std::string Words(libvhdi_error_t* error) {
    if (error == nullptr) return "unknown error";
    char text[1024] = {};
    libvhdi_error_sprint(error, text, sizeof text);
    libvhdi_error_free(&error);
    std::string words(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == ' ')) words.pop_back();
    const std::size_t last = words.rfind('\n');
    return last == std::string::npos ? words : words.substr(last + 1);
}

libvhdi_file_t* File(void* file) { return static_cast<libvhdi_file_t*>(file); }

// The parent's file: its name as the child's header gives it (a Windows path, often absolute on
// the machine that made it), in the child's folder.
std::string ParentPath(libvhdi_file_t* file, const std::string& child) {
    size_t size = 0;
    if (libvhdi_file_get_utf8_parent_filename_size(file, &size, nullptr) != 1 || size == 0) return {};
    std::string name(size, '\0');
    if (libvhdi_file_get_utf8_parent_filename(file, reinterpret_cast<uint8_t*>(name.data()), size, nullptr) != 1)
        return {};
    name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
    const std::size_t cut = name.find_last_of("\\/");
    if (cut != std::string::npos) name.erase(0, cut + 1);
    if (name.empty()) return {};
    const std::size_t slash = child.rfind('/');
    return slash == std::string::npos ? name : child.substr(0, slash + 1) + name;
}

}  // namespace

void VhdiDevice::Close(std::vector<void*>& chain) {
    for (void* p : chain) {
        libvhdi_file_t* file = File(p);
        libvhdi_file_close(file, nullptr);
        libvhdi_file_free(&file, nullptr);
    }
    chain.clear();
}

VhdiDevice::~VhdiDevice() { Close(chain_); }

bool VhdiDevice::OpenChain(const std::string& path, std::vector<void*>* chain, std::vector<std::string>* files,
                           std::string* why) {
    constexpr std::size_t kMostParents = 64;  // a loop of parents naming each other ends here
    std::string current = path;
    for (std::size_t depth = 0; depth <= kMostParents; ++depth) {
        libvhdi_error_t* error = nullptr;
        libvhdi_file_t* file = nullptr;
        if (libvhdi_file_initialize(&file, &error) != 1) {
            *why = Words(error);
            return false;
        }
        if (libvhdi_file_open(file, current.c_str(), LIBVHDI_OPEN_READ, &error) != 1) {
            *why = (depth == 0 ? "" : "parent " + current + ": ") + Words(error);
            libvhdi_file_free(&file, nullptr);
            return false;
        }
        chain->push_back(file);
        if (files) files->push_back(current);
        uint32_t type = 0;
        if (libvhdi_file_get_disk_type(file, &type, &error) != 1) {
            *why = Words(error);
            return false;
        }
        if (type != LIBVHDI_DISK_TYPE_DIFFERENTIAL) return true;
        current = ParentPath(file, current);
        if (current.empty()) {
            *why = "a differencing image whose parent is not named";
            return false;
        }
    }
    *why = "a differencing image with more than 64 parents";
    return false;
}

std::unique_ptr<VhdiDevice> VhdiDevice::Open(const std::string& path, std::string* why) {
    std::vector<void*> chain;
    if (!OpenChain(path, &chain, nullptr, why)) {
        Close(chain);
        return nullptr;
    }
    // Each parent is given to its child from the oldest on, as libvhdi wants them.
    for (std::size_t i = chain.size() - 1; i > 0; --i) {
        libvhdi_error_t* error = nullptr;
        if (libvhdi_file_set_parent_file(File(chain[i - 1]), File(chain[i]), &error) != 1) {
            *why = "parent does not match: " + Words(error);
            Close(chain);
            return nullptr;
        }
    }
    size64_t size = 0;
    libvhdi_error_t* error = nullptr;
    if (libvhdi_file_get_media_size(File(chain.front()), &size, &error) != 1) {
        *why = Words(error);
        Close(chain);
        return nullptr;
    }
    return std::unique_ptr<VhdiDevice>(new VhdiDevice(std::move(chain), size));
}

std::vector<std::string> VhdiDevice::Files(const std::string& path) {
    std::vector<void*> chain;
    std::vector<std::string> files;
    std::string ignored;
    OpenChain(path, &chain, &files, &ignored);
    Close(chain);
    if (files.empty()) files.push_back(path);
    return files;
}

bool VhdiDevice::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
    if (offset > size_ || count > size_ - offset) return false;
    auto* out = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        const ssize_t got =
            libvhdi_file_read_buffer_at_offset(File(chain_.front()), out, count, static_cast<off64_t>(offset), nullptr);
        if (got <= 0) return false;
        out += got;
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace os
