#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace os {

// A read-only source of volume bytes: a block device, a window of an image file (raw or in a
// container format), or memory.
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

    // Told the bytes fetched so far from the start of a Fetch; false stops it.
    using Fetched = std::function<bool(std::uint64_t bytes)>;

    // Brings these bytes into the system's cache, in large reads in order, telling `fetched`
    // after each piece; what looks cached already is passed over. Reads nothing into the caller's
    // memory and changes no other state, so any thread may call it while another reads. Only a
    // way to make later reads fast: it ends at the first part that cannot be read (false), and
    // the reads that follow report that part. A device without a cache of its own tells
    // `fetched` all at once.
    virtual bool Fetch(std::uint64_t offset, std::uint64_t count, const Fetched& fetched) {
        (void)offset;
        fetched(count);
        return true;
    }

    // True when every byte of the range is in the system's cache, so that reading it asks nothing
    // of the disk; false where that is not so or cannot be known.
    virtual bool Cached(std::uint64_t offset, std::uint64_t count) const {
        (void)offset;
        (void)count;
        return false;
    }

    // True when some byte of the range was never read from the original disk: an image made by
    // an imager that gave up there holds zeros of its own, not the disk's bytes. Reads of such a
    // range fail as a bad sector's would; this tells the two apart.
    virtual bool Unread(std::uint64_t offset, std::uint64_t count) const {
        (void)offset;
        (void)count;
        return false;
    }

    // Bytes of the volume that this device exposes.
    virtual std::uint64_t Size() const = 0;
};

}  // namespace os
