/*
 * Turns text of any origin into text that prints visibly. Escape walks the bytes, letting
 * Utf16::DecodeUtf8 find each character, and rewrites what IsControl picks out.
 */
#include "os/TerminalText.h"

#include "os/Utf16.h"

#include <cstdio>

namespace os {

namespace {

void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
    char text[16];
    // The digit count is a minimum width padded with zeros: 0x1 with two digits gives "01".
    std::snprintf(text, sizeof text, "%s%0*x", prefix, digits, value);
    out += text;
}

}  // namespace

bool TerminalText::IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string TerminalText::Escape(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const Utf16::Utf8Char decoded = Utf16::DecodeUtf8(utf8.substr(at));
        if (!decoded.wellFormed) {
            // Only one byte is consumed, so a longer bad sequence is shown byte by byte: E2 82 at
            // the end gives \xe2\x82.
            AppendHex(out, "\\x", static_cast<unsigned char>(utf8[at]), 2);
            ++at;
            continue;
        }
        const char32_t c = decoded.value;
        const std::string_view sequence = utf8.substr(at, decoded.length);
        at += decoded.length;
        if (c == '\\') {
            out += "\\\\";
        } else if (!IsControl(c)) {
            out += sequence;
        } else if (c >= 0x80) {
            AppendHex(out, "\\u", static_cast<unsigned>(c), 4);
        } else {
            static constexpr char named[] = "abtnvfr";  // \a is 0x07 ... \r is 0x0D
            // For a line feed, 0x0A - 0x07 = 3 picks 'n'.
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

}  // namespace os
