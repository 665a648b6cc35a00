/*
 * Turns untrusted text into something printable by decoding it one character at a time. Escape
 * copies a character unchanged unless it is a backslash or IsControl or IsFormat picks it out, and
 * writes those as escapes. EscapePath applies Escape to a whole path, or on Windows to the parts
 * between backslashes.
 */
#include "os/TerminalText.h"

#include "os/Utf16.h"

#include <cstdio>

namespace os {

namespace {

void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
    // The longest result, \U with eight digits, takes 11 bytes with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%s%0*x", prefix, digits, value);
    out += text;
}

// The ranges of general category Cf in UnicodeData.txt of Unicode 15.0.0, in order
// (tools/format-characters.sh prints them; a test holds them against the file where it is installed).
constexpr struct {
    // Both ends belong to the range. The ranges must stay in ascending order, because IsFormat
    // gives up at the first one that starts past the character.
    char32_t first, last;
} formatRanges[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

}  // namespace

bool TerminalText::IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool TerminalText::IsFormat(char32_t c) {
    for (const auto& range : formatRanges) {
        if (c < range.first) return false;
        if (c <= range.last) return true;
    }
    return false;
}

std::string TerminalText::Escape(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const Utf16::Utf8Char decoded = Utf16::DecodeUtf8(utf8.substr(at));
        if (!decoded.wellFormed) {
            // Only one byte is consumed, so the rest of a broken sequence is decoded afresh: a
            // truncated E2 82 comes out as \xE2\x82.
            AppendHex(out, "\\x", static_cast<unsigned char>(utf8[at]), 2);
            ++at;
            continue;
        }
        const char32_t c = decoded.value;
        const std::string_view sequence = utf8.substr(at, decoded.length);
        at += decoded.length;
        if (c == '\\') {
            out += "\\\\";
        } else if (!IsControl(c) && !IsFormat(c)) {
            // The original bytes are copied, so nothing is encoded again.
            out += sequence;
        } else if (c > 0xFFFF) {
            AppendHex(out, "\\U", static_cast<unsigned>(c), 8);
        } else if (c >= 0x80) {
            AppendHex(out, "\\u", static_cast<unsigned>(c), 4);
        } else {
            static constexpr char named[] = "abtnvfr";  // \a is 0x07 ... \r is 0x0D
            // The letters follow the code order: 0x0A picks index 3, the n of \n.
            if (c >= 0x07 && c <= 0x0D)
                out += {'\\', named[c - 0x07]};
            else if (c == 0x1B)
                out += "\\e";
            else
                AppendHex(out, "\\x", static_cast<unsigned>(c), 2);
        }
    }
    return out;
}

std::string TerminalText::EscapePath(std::string_view utf8) {
#if defined(_WIN32)
    std::string shown;
    for (std::size_t from = 0;;) {
        // Cutting here cannot split a character, since the backslash byte never occurs inside a
        // multi-byte UTF-8 sequence.
        const std::size_t slash = utf8.find('\\', from);
        shown += Escape(utf8.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
        if (slash == std::string_view::npos) return shown;
        shown += '\\';
        from = slash + 1;
    }
#else
    return Escape(utf8);
#endif
}

}  // namespace os
