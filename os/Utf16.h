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

    // The character at the front of some UTF-8 text.
    struct Utf8Char {
        char32_t value = 0xFFFD;  // U+FFFD when not well-formed
        // The bytes it takes; when not well-formed, those of the maximal ill-formed subsequence,
        // at least one (none only for empty text).
        std::size_t length = 0;
        bool wellFormed = false;
    };
    static Utf8Char DecodeUtf8(std::string_view text);

    // At most `bytes` bytes of UTF-8 `text`, cut before a character rather than inside one.
    static std::string CutUtf8(std::string_view text, std::size_t bytes);
};

}  // namespace os
