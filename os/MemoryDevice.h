#pragma once

#include "os/Device.h"

#include <cstring>
#include <vector>

namespace os {

// A device over bytes held in memory; used by tests and the fuzz target.
class MemoryDevice final : public Device {
public:
    explicit MemoryDevice(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}

    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        if (offset > bytes_.size() || count > bytes_.size() - offset) return false;
        if (count != 0) std::memcpy(buffer, bytes_.data() + offset, count);
        return true;
    }
    std::uint64_t Size() const override { return bytes_.size(); }

    std::vector<unsigned char>& Bytes() { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};

}  // namespace os
