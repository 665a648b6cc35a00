#pragma once

#include "os/Device.h"
#include "os/RescueMap.h"

#include <memory>

namespace os {

// A device over an image that an imager (GNU ddrescue) made of a failing disk: the bytes its map
// does not give as finished hold the imager's zeros, not the disk's, so reads that touch them
// fail as a bad sector's would, and Unread says why.
class RescueMapDevice final : public Device {
public:
    // `inner` reads bytes `base` onwards of the image the map describes (a partition's start).
    RescueMapDevice(std::unique_ptr<Device> inner, std::shared_ptr<const RescueMap> map, std::uint64_t base)
        : inner_(std::move(inner)), map_(std::move(map)), base_(base) {}

    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        return !Unread(offset, count) && inner_->ReadAt(offset, buffer, count);
    }
    bool ReadOnce(std::uint64_t offset, void* buffer, std::size_t count) override {
        return !Unread(offset, count) && inner_->ReadOnce(offset, buffer, count);
    }
    bool Fetch(std::uint64_t offset, std::uint64_t count, const Fetched& fetched) override {
        return inner_->Fetch(offset, count, fetched);
    }
    bool Cached(std::uint64_t offset, std::uint64_t count) const override { return inner_->Cached(offset, count); }
    bool Unread(std::uint64_t offset, std::uint64_t count) const override {
        return offset > UINT64_MAX - base_ || !map_->Finished(base_ + offset, count);
    }
    std::uint64_t Size() const override { return inner_->Size(); }

private:
    std::unique_ptr<Device> inner_;
    std::shared_ptr<const RescueMap> map_;
    std::uint64_t base_;
};

}  // namespace os
