#pragma once

#include "os/Device.h"

#include <memory>
#include <string>
#include <vector>

namespace os {

// A VMDK image read with libvmdk: its descriptor (a file of its own, or inside a sparse extent)
// and every extent it lists, found in the descriptor's folder; a differential image's parent
// the same way. One thread at a time.
class VmdkDevice final : public Device {
public:
    ~VmdkDevice() override;
    VmdkDevice(const VmdkDevice&) = delete;
    VmdkDevice& operator=(const VmdkDevice&) = delete;

    // Null with *why set when the descriptor, an extent or a parent cannot be opened.
    static std::unique_ptr<VmdkDevice> Open(const std::string& path, std::string* why);
    // The descriptor, its extents, and those of its parents, as far as they can be found.
    static std::vector<std::string> Files(const std::string& path);

    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override;
    std::uint64_t Size() const override { return size_; }

private:
    VmdkDevice(std::vector<void*> chain, std::uint64_t size) : chain_(std::move(chain)), size_(size) {}
    static bool OpenChain(const std::string& path, std::vector<void*>* chain, std::vector<std::string>* files,
                          std::string* why);
    static void Close(std::vector<void*>& chain);

    std::vector<void*> chain_;  // libvmdk_handle_t, the image first, each parent after its child
    std::uint64_t size_;
};

}  // namespace os
