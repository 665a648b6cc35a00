#include "os/QcowDevice.h"

#include <libqcow.h>

namespace os {

namespace {

std::string Words(libqcow_error_t* error) {
    if (error == nullptr) return "unknown error";
    char text[1024] = {};
    libqcow_error_sprint(error, text, sizeof text);
    libqcow_error_free(&error);
    std::string words(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == ' ')) words.pop_back();
    const std::size_t last = words.rfind('\n');
    return last == std::string::npos ? words : words.substr(last + 1);
}

libqcow_file_t* File(void* file) { return static_cast<libqcow_file_t*>(file); }

// The backing file as qemu finds it: an absolute name as it is, a relative one beside the image.
std::string BackingPath(libqcow_file_t* file, const std::string& image) {
    size_t size = 0;
    if (libqcow_file_get_utf8_backing_filename_size(file, &size, nullptr) != 1 || size == 0) return {};
    std::string name(size, '\0');
    if (libqcow_file_get_utf8_backing_filename(file, reinterpret_cast<uint8_t*>(name.data()), size, nullptr) != 1)
        return {};
    name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
    if (name.empty() || name.front() == '/') return name;
    const std::size_t slash = image.rfind('/');
    return slash == std::string::npos ? name : image.substr(0, slash + 1) + name;
}

}  // namespace

void QcowDevice::Close(std::vector<void*>& chain) {
    for (void* p : chain) {
        libqcow_file_t* file = File(p);
        libqcow_file_close(file, nullptr);
        libqcow_file_free(&file, nullptr);
    }
    chain.clear();
}

QcowDevice::~QcowDevice() { Close(chain_); }

bool QcowDevice::OpenChain(const std::string& path, std::vector<void*>* chain, std::vector<std::string>* files,
                           std::string* why) {
    constexpr std::size_t kMostBacking = 64;
    std::string current = path;
    for (std::size_t depth = 0; depth <= kMostBacking; ++depth) {
        const std::string prefix = depth == 0 ? "" : "backing file " + current + ": ";
        libqcow_error_t* error = nullptr;
        libqcow_file_t* file = nullptr;
        if (libqcow_file_initialize(&file, &error) != 1) {
            *why = Words(error);
            return false;
        }
        if (libqcow_file_open(file, current.c_str(), LIBQCOW_OPEN_READ, &error) != 1) {
            *why = prefix + Words(error);
            libqcow_file_free(&file, nullptr);
            return false;
        }
        chain->push_back(file);
        if (files) files->push_back(current);
        if (libqcow_file_is_locked(file, nullptr) == 1) {
            *why = prefix + "encrypted: decrypt it with qemu-img convert first";
            return false;
        }
        current = BackingPath(file, current);
        if (current.empty()) return true;
    }
    *why = "more than 64 backing files";
    return false;
}

std::unique_ptr<QcowDevice> QcowDevice::Open(const std::string& path, std::string* why) {
    std::vector<void*> chain;
    if (!OpenChain(path, &chain, nullptr, why)) {
        Close(chain);
        return nullptr;
    }
    for (std::size_t i = chain.size() - 1; i > 0; --i) {
        libqcow_error_t* error = nullptr;
        if (libqcow_file_set_parent_file(File(chain[i - 1]), File(chain[i]), &error) != 1) {
            *why = "backing file does not fit: " + Words(error);
            Close(chain);
            return nullptr;
        }
    }
    size64_t size = 0;
    libqcow_error_t* error = nullptr;
    if (libqcow_file_get_media_size(File(chain.front()), &size, &error) != 1) {
        *why = Words(error);
        Close(chain);
        return nullptr;
    }
    return std::unique_ptr<QcowDevice>(new QcowDevice(std::move(chain), size));
}

std::vector<std::string> QcowDevice::Files(const std::string& path) {
    std::vector<void*> chain;
    std::vector<std::string> files;
    std::string ignored;
    OpenChain(path, &chain, &files, &ignored);
    Close(chain);
    if (files.empty()) files.push_back(path);
    return files;
}

bool QcowDevice::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
    if (offset > size_ || count > size_ - offset) return false;
    auto* out = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        const ssize_t got =
            libqcow_file_read_buffer_at_offset(File(chain_.front()), out, count, static_cast<off64_t>(offset), nullptr);
        if (got <= 0) return false;
        out += got;
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace os
