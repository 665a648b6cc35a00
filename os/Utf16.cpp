/*
 * Converts between UTF-16 and UTF-8 one code point at a time, putting U+FFFD where the input is
 * malformed. FromUtf8 relies on DecodeUtf8 both for the value and for how far to advance. CutUtf8
 * works on bytes alone and does not validate.
 */
#include "os/Utf16.h"

#include <cstdint>

namespace os {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Each byte after the first carries six bits: U+20AC becomes E2 82 AC. Callers pass no surrogates,
// which this would encode like any other value.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200,
        // give DE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

}  // namespace

std::string Utf16::ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // The bound is tested before text[i + 1] is read; a high surrogate at the very end falls
        // to the replacement branch.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::u16string Utf16::FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = DecodeUtf8(text.substr(i));
        AppendUtf16(out, c.value);
        // The length is at least one for non-empty text, even when malformed, so the loop always
        // advances.
        i += c.length;
    }
    return out;
}

Utf16::Utf8Char Utf16::DecodeUtf8(std::string_view text) {
    if (text.empty()) return {};
    const auto lead = static_cast<std::uint8_t>(text[0]);
    if (lead < 0x80) return {lead, 1, true};
    // The allowed range of the second byte excludes overlong forms, surrogates and
    // values past U+10FFFF, so that a bad sequence is cut at its first impossible byte.
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    char32_t c = 0;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {kReplacement, 1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= text.size()) return {kReplacement, i, false};
        const auto b = static_cast<std::uint8_t>(text[i]);
        // The offending byte is not consumed: E2 82 41 reports length 2, and 41 is then decoded as
        // 'A'.
        if (b < low || b > high) return {kReplacement, i, false};
        // The narrowed range holds for the second byte only; later ones may be any continuation
        // byte.
        low = 0x80;
        high = 0xBF;
        c = (c << 6) | (b & 0x3F);
    }
    return {c, length, true};
}

std::string Utf16::CutUtf8(std::string_view text, std::size_t bytes) {
    // Besides saving work, this guarantees that text[bytes] below exists. Cutting 61 C3 A9 to two
    // bytes steps back from A9 to C3 and keeps only 61.
    if (text.size() <= bytes) return std::string(text);
    // Continuation bytes are 10xxxxxx: back off over them to the start of the cut character.
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    return std::string(text.substr(0, bytes));
}

}  // namespace os
