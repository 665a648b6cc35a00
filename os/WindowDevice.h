#pragma once

#include "os/Device.h"

#include <memory>

namespace os {

// The bytes [offset, offset + length) of another device, as a device of their own: a partition
// of a disk image in a container format.
class WindowDevice final : public Device {
public:
    // The window must lie inside `inner`; a `length` of 0 means "to the end of `inner`".
    // Null when it does not.
    static std::unique_ptr<WindowDevice> Open(std::unique_ptr<Device> inner, std::uint64_t offset,
                                              std::uint64_t length);

    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override;
    bool ReadOnce(std::uint64_t offset, void* buffer, std::size_t count) override;
    bool Fetch(std::uint64_t offset, std::uint64_t count, const Fetched& fetched) override;
    bool Cached(std::uint64_t offset, std::uint64_t count) const override;
    bool Unread(std::uint64_t offset, std::uint64_t count) const override;
    std::uint64_t Size() const override { return length_; }

private:
    WindowDevice(std::unique_ptr<Device> inner, std::uint64_t offset, std::uint64_t length)
        : inner_(std::move(inner)), offset_(offset), length_(length) {}
    bool Inside(std::uint64_t offset, std::uint64_t count) const {
        return offset <= length_ && count <= length_ - offset;
    }

    std::unique_ptr<Device> inner_;
    std::uint64_t offset_;
    std::uint64_t length_;
};

}  // namespace os
