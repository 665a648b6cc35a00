#include "os/TerminalText.h"

#include <cstdio>

namespace os {

namespace {

void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%0*x", prefix, digits, value);
    out += text;
}

// The length of the well-formed UTF-8 sequence at `text`, and its code point; 0 when there is none.
std::size_t Decode(std::string_view text, char32_t* c) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(0);
    std::size_t length = lead < 0x80                    ? 1
                         : lead >= 0xC2 && lead <= 0xDF ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    if (length == 0 || length > text.size()) return 0;
    char32_t value = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        value = value << 6 | (byte(i) & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *c = value;
    return length;
}

}  // namespace

bool TerminalText::IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string TerminalText::Escape(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t c = 0;
        const std::size_t length = Decode(utf8.substr(at), &c);
        if (length == 0) {
            AppendHex(out, "\\x", static_cast<unsigned char>(utf8[at]), 2);
            ++at;
            continue;
        }
        const std::string_view sequence = utf8.substr(at, length);
        at += length;
        if (c == '\\') {
            out += "\\\\";
        } else if (!IsControl(c)) {
            out += sequence;
        } else if (c >= 0x80) {
            AppendHex(out, "\\u", static_cast<unsigned>(c), 4);
        } else {
            static constexpr char named[] = "abtnvfr";  // \a is 0x07 ... \r is 0x0D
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
