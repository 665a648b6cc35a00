#pragma once

#include <string>
#include <string_view>

namespace os {

// Text from disk (file names, volume labels) made harmless to print: nothing in it can move the
// cursor, erase or forge lines, or reorder what a terminal shows after it.
class TerminalText {
public:
    // C0 controls, DEL, C1 controls, and the bidirectional embeddings, overrides and isolates
    // (U+202A to U+202E, U+2066 to U+2069).
    static bool IsControl(char32_t c);

    // `utf8` with each such character shown as an escape: \a \b \t \n \v \f \r \e, other C0
    // controls and DEL as \xHH, C1 controls and the bidirectional ones as \uHHHH; a backslash
    // becomes \\ so that every escape reads one way, and bytes that are not UTF-8 become \xHH.
    // Everything else is kept as it is.
    static std::string Escape(std::string_view utf8);
};

}  // namespace os
