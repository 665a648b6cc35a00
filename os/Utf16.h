#pragma once

#include <string>
#include <string_view>

namespace os {

// Conversions between the UTF-16 of NTFS names and the UTF-8 that Linux file names and terminals use.
// Neither direction fails: what cannot be converted becomes U+FFFD.
class Utf16 {
public:
    // Unpaired surrogates become U+FFFD.
    static std::string ToUtf8(std::u16string_view text);

    // Each maximal ill-formed subsequence (overlong forms, encoded surrogates, values above
    // U+10FFFF, truncated sequences, stray continuation bytes) becomes one U+FFFD.
    static std::u16string FromUtf8(std::string_view text);

    // At most `bytes` bytes of UTF-8 `text`, cut before a character rather than inside one.
    static std::string CutUtf8(std::string_view text, std::size_t bytes);
};

}  // namespace os
