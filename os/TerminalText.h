#pragma once

#include <string>
#include <string_view>

namespace os {

// Text from disk (file names, volume labels) made harmless to print: nothing in it can move the
// cursor, erase or forge lines, reorder what a terminal shows after it, or hide in it unseen.
class TerminalText {
public:
    // What acts on whoever reads the text: C0 controls, DEL, C1 controls, the bidirectional
    // marks, embeddings, overrides and isolates (U+061C, U+200E, U+200F, U+202A to U+202E,
    // U+2066 to U+2069), and the line and paragraph separators U+2028 and U+2029. All lie in the
    // Basic Multilingual Plane.
    static bool IsControl(char32_t c);

    // The Unicode format characters (general category Cf: soft hyphen, zero-width characters,
    // joiners, tags, ...), invisible or nearly so, as Unicode 15.0 assigns them.
    static bool IsFormat(char32_t c);

    // `utf8` with each control and format character shown as an escape: \a \b \t \n \v \f \r \e,
    // other C0 controls and DEL as \xHH, the others as \uHHHH, or \UHHHHHHHH past U+FFFF; a
    // backslash becomes \\ so that every escape reads one way, and bytes that are not UTF-8
    // become \xHH. Everything else is kept as it is.
    static std::string Escape(std::string_view utf8);

    // A path as the system writes it, made as harmless: as Escape, but on Windows, where the
    // backslash separates folders, each stays a single backslash.
    static std::string EscapePath(std::string_view utf8);
};

}  // namespace os
