#pragma once

#include "os/Device.h"

#include <memory>
#include <string>
#include <vector>

namespace os {

// A VHD or VHDX image, fixed, dynamic or differencing, read with libvhdi. A differencing image's
// parent is looked for as libvhdi's own tools look for it: the file its header names, in the
// child's folder. One thread at a time.
class VhdiDevice final : public Device {
public:
    ~VhdiDevice() override;
    VhdiDevice(const VhdiDevice&) = delete;
    VhdiDevice& operator=(const VhdiDevice&) = delete;

    // Null with *why set when the image or a parent cannot be opened.
    static std::unique_ptr<VhdiDevice> Open(const std::string& path, std::string* why);
    // The image and each of its parents, as far as they can be found.
    static std::vector<std::string> Files(const std::string& path);

    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override;
    std::uint64_t Size() const override { return size_; }

private:
    explicit VhdiDevice(std::vector<void*> chain, std::uint64_t size) : chain_(std::move(chain)), size_(size) {}
    // Opens `path` and its parents into `chain` (child first); false with *why set.
    static bool OpenChain(const std::string& path, std::vector<void*>* chain, std::vector<std::string>* files,
                          std::string* why);
    static void Close(std::vector<void*>& chain);

    std::vector<void*> chain_;  // libvhdi_file_t, the image first, each parent after its child
    std::uint64_t size_;
};

}  // namespace os
