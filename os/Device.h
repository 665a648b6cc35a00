#pragma once

#include <cstddef>
#include <cstdint>

namespace os {

// A read-only source of volume bytes: a block device, a window of an image file, or memory.
class Device {
public:
    virtual ~Device() = default;

    // Reads exactly `count` bytes at byte `offset` from the start of the volume.
    // True only when the whole count arrived; on false the buffer's contents are unspecified.
    virtual bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) = 0;

    // The same as ReadAt, for bytes whose neighbours will not be wanted soon (the last piece of a
    // file): a device that reads ahead reads only these bytes.
    virtual bool ReadOnce(std::uint64_t offset, void* buffer, std::size_t count) {
        return ReadAt(offset, buffer, count);
    }

    // Tells the device that these bytes will be read soon, so that a disk can start fetching them
    // now, in large requests; reads nothing into the caller's memory and changes no other state,
    // so any thread may call it while another reads.
    virtual void WillNeed(std::uint64_t offset, std::uint64_t count) {
        (void)offset;
        (void)count;
    }

    // Bytes of the volume that this device exposes.
    virtual std::uint64_t Size() const = 0;
};

}  // namespace os
