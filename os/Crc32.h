#pragma once

#include <cstddef>
#include <cstdint>

namespace os {

// The CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320), as GPT headers and entry arrays carry it.
class Crc32 {
public:
    // The CRC of the bytes already summed into `crc` (0 for none) followed by `data`: a buffer may be
    // summed in pieces.
    static std::uint32_t Update(std::uint32_t crc, const void* data, std::size_t size);
};

}  // namespace os
