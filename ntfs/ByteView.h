#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ntfs {

// A bounds-checked little-endian view over bytes read from disk. Reads outside the view give 0,
// so every caller that cares tests Has() first; the check itself cannot overflow.
class ByteView {
public:
    ByteView() = default;
    ByteView(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    const std::uint8_t* Data() const { return data_; }
    std::size_t Size() const { return size_; }
    bool Empty() const { return data_ == nullptr || size_ == 0; }

    bool Has(std::size_t offset, std::size_t count) const {
        return data_ != nullptr && offset <= size_ && count <= size_ - offset;
    }

    // The sub-view [offset, offset + count), or an empty view when it does not fit.
    ByteView Sub(std::size_t offset, std::size_t count) const {
        return Has(offset, count) ? ByteView(data_ + offset, count) : ByteView();
    }

    std::uint8_t U8(std::size_t offset) const { return Has(offset, 1) ? data_[offset] : 0; }
    std::uint16_t U16(std::size_t offset) const { return static_cast<std::uint16_t>(Le(offset, 2)); }
    std::uint32_t U32(std::size_t offset) const { return static_cast<std::uint32_t>(Le(offset, 4)); }
    std::uint64_t U64(std::size_t offset) const { return Le(offset, 8); }

private:
    std::uint64_t Le(std::size_t offset, std::size_t width) const {
        if (!Has(offset, width)) return 0;
        std::uint64_t value = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&value, data_ + offset, width);  // one load where the byte order is the disk's
        } else {
            for (std::size_t i = width; i-- > 0;) value = (value << 8) | data_[offset + i];
        }
        return value;
    }

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace ntfs
