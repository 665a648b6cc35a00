#pragma once

#include "os/Device.h"

#include <memory>
#include <string>
#include <vector>

namespace os {

// An AFF image read with AFFLIB, in each of its forms: one .aff file, a folder of them (.afd), or
// the metadata of a raw image beside it (.afm). One thread at a time: AFFLIB keeps a position
// and a page cache.
class AffDevice final : public Device {
public:
    ~AffDevice() override;
    AffDevice(const AffDevice&) = delete;
    AffDevice& operator=(const AffDevice&) = delete;

    // Null with *why set when the image cannot be opened, a page of it is missing (a file of a
    // folder lost, or one file of a folder named), or its pages are encrypted.
    static std::unique_ptr<AffDevice> Open(const std::string& path, std::string* why);

    // The files the image is read from: the .aff file, a folder's files, or an .afm and its raw files.
    static std::vector<std::string> Files(const std::string& path);

    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override;
    std::uint64_t Size() const override { return size_; }

private:
    AffDevice(void* file, std::uint64_t size) : file_(file), size_(size) {}

    void* file_;  // AFFILE
    std::uint64_t size_;
};

}  // namespace os
