#pragma once

#include "os/Device.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace os {

// A device over one that takes only whole, aligned sectors, as Windows' raw disk and volume
// handles do: every offset, count and buffer address it passes down is a multiple of the sector
// size, while reads of any range come up (the reader asks for a 101-byte tail, say).
class AlignedDevice final : public Device {
public:
    // Reads whole sectors: offset, count and buffer address multiples of the sector size.
    using ReadSectors = std::function<bool(std::uint64_t offset, void* buffer, std::size_t count)>;

    // Larger unaligned reads go down in pieces of this size through one bounce buffer.
    static constexpr std::size_t kBouncePiece = std::size_t{1024} * 1024;

    // `sectorBytes`: a power of two (512, 4096 ...); 1 passes every read straight down.
    AlignedDevice(std::unique_ptr<Device> inner, std::size_t sectorBytes);

    // Reads [offset, offset + count) through `read`: straight when already aligned, else the whole
    // sectors around it through a bounce buffer. False when any sector cannot be read.
    static bool Read(std::uint64_t offset, void* buffer, std::size_t count, std::size_t sectorBytes,
                     const ReadSectors& read);

    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override;
    bool ReadOnce(std::uint64_t offset, void* buffer, std::size_t count) override;
    bool Fetch(std::uint64_t offset, std::uint64_t count, const Fetched& fetched) override {
        return inner_->Fetch(offset, count, fetched);
    }
    bool Cached(std::uint64_t offset, std::uint64_t count) const override { return inner_->Cached(offset, count); }
    std::uint64_t Size() const override { return inner_->Size(); }

private:
    std::unique_ptr<Device> inner_;
    std::size_t sectorBytes_;
};

}  // namespace os
