#pragma once

#include "os/Device.h"

#include <memory>
#include <string>
#include <vector>

namespace os {

// A QCOW or QCOW2 image read with libqcow; a backing file, when the image names one, found by
// its name beside the image (or at its absolute path). One thread at a time.
class QcowDevice final : public Device {
public:
    ~QcowDevice() override;
    QcowDevice(const QcowDevice&) = delete;
    QcowDevice& operator=(const QcowDevice&) = delete;

    // Null with *why set when the image or its backing file cannot be opened, or it is encrypted.
    static std::unique_ptr<QcowDevice> Open(const std::string& path, std::string* why);
    // The image and its backing files, as far as they can be found.
    static std::vector<std::string> Files(const std::string& path);

    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override;
    std::uint64_t Size() const override { return size_; }

private:
    QcowDevice(std::vector<void*> chain, std::uint64_t size) : chain_(std::move(chain)), size_(size) {}
    static bool OpenChain(const std::string& path, std::vector<void*>* chain, std::vector<std::string>* files,
                          std::string* why);
    static void Close(std::vector<void*>& chain);

    std::vector<void*> chain_;  // libqcow_file_t, the image first, each backing file after its user
    std::uint64_t size_;
};

}  // namespace os
