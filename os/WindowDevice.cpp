/*
 * Shifts each request by the window's start and passes it to the inner device, which the window
 * owns. Reads and queries that leave the window are refused; Fetch is cut to fit instead.
 */
#include "os/WindowDevice.h"

#include <algorithm>

namespace os {

std::unique_ptr<WindowDevice> WindowDevice::Open(std::unique_ptr<Device> inner, std::uint64_t offset,
                                                 std::uint64_t length) {
    const std::uint64_t total = inner->Size();
    // Testing the offset first keeps the subtraction from wrapping. With 1000 bytes in all and
    // offset 900, length 200 is refused and length 0 becomes 100.
    if (offset > total || length > total - offset) return nullptr;
    if (length == 0) length = total - offset;
    return std::unique_ptr<WindowDevice>(new WindowDevice(std::move(inner), offset, length));
}

bool WindowDevice::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
    return Inside(offset, count) && inner_->ReadAt(offset_ + offset, buffer, count);
}

bool WindowDevice::ReadOnce(std::uint64_t offset, void* buffer, std::size_t count) {
    return Inside(offset, count) && inner_->ReadOnce(offset_ + offset, buffer, count);
}

bool WindowDevice::Fetch(std::uint64_t offset, std::uint64_t count, const Fetched& fetched) {
    // Nothing to fetch past the end counts as success. In a window of 100 bytes, 50 asked for at
    // 80 become 20.
    if (offset >= length_) return true;
    return inner_->Fetch(offset_ + offset, std::min(count, length_ - offset), fetched);
}

bool WindowDevice::Cached(std::uint64_t offset, std::uint64_t count) const {
    return Inside(offset, count) && inner_->Cached(offset_ + offset, count);
}

bool WindowDevice::Unread(std::uint64_t offset, std::uint64_t count) const {
    return Inside(offset, count) && inner_->Unread(offset_ + offset, count);
}

}  // namespace os
