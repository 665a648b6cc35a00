/*
 * Maps digest kinds to names and back, feeds runs of zeros to the running digests, and prints
 * digests as hex.
 */
#include "os/ContentDigest.h"

#include <algorithm>

namespace os {

std::optional<ContentDigest::Kind> ContentDigest::Parse(std::string_view name) {
    // Compares with Name's own spellings, case included: "SHA1" gives nullopt.
    for (Kind kind : {Kind::Sha256, Kind::Sha1, Kind::Md5})
        if (name == Name(kind)) return kind;
    return std::nullopt;
}

std::string_view ContentDigest::Name(Kind kind) {
    switch (kind) {
        case Kind::Sha256: return "sha256";
        case Kind::Sha1: return "sha1";
        case Kind::Md5: return "md5";
    }
    return "";
}

void ContentDigest::UpdateZeros(std::uint64_t count) {
    if (states_.empty()) return;
    static const unsigned char zeros[64 * 1024] = {};
    while (count != 0) {
        // A count of 150000 goes in as 65536, 65536 and 18928.
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof zeros));
        Update(zeros, piece);
        count -= piece;
    }
}

std::string ContentDigest::Hex(const unsigned char* digest, std::size_t length) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        // High half first, so 0x3a becomes "3a".
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

}  // namespace os
