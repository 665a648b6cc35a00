/*
 * Checks that text such as a file name can be shown on a terminal without acting on it. Escape is
 * compared with exact output for control characters, bidirectional formatting, backslashes and
 * malformed UTF-8. IsControl is then tested at the edges of the ranges it covers.
 */
#include "os/TerminalText.h"

#include <gtest/gtest.h>

namespace {

TEST(TerminalText, EscapesWhatWouldActOnATerminal) {
    const struct {
        std::string raw;
        const char* shown;
    } cases[] = {
        {"report.doc", "report.doc"},
        {"Données 日本 \U0001F600.txt", "Données 日本 \U0001F600.txt"},
        {"evil\x1b[2J\rname", "evil\\e[2J\\rname"},          // clear screen, back to column 0
        {"row\nforged", "row\\nforged"},
        {"\a\b\t\v\f", "\\a\\b\\t\\v\\f"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
        {"c1\xc2\x9b" "2J", "c1\\u009b2J"},                    // CSI as a C1 control
        {"\xc2\x85next", "\\u0085next"},                       // NEL
        {"bidi\xe2\x80\xaetxt.exe", "bidi\\u202etxt.exe"},     // U+202E RIGHT-TO-LEFT OVERRIDE
        {"\xe2\x80\xaa\xe2\x80\xad\xe2\x81\xa6\xe2\x81\xa9", "\\u202a\\u202d\\u2066\\u2069"},
        {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        {"back\\slash", "back\\\\slash"},                     // so "\e" in a name reads as itself
        {"bad\xff\xc0\xafutf8", "bad\\xff\\xc0\\xafutf8"},     // not UTF-8; an overlong '/'
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                   // an encoded surrogate
        {"cut\xe2\x80", "cut\\xe2\\x80"},                      // a truncated sequence
    };
    for (const auto& c : cases) EXPECT_EQ(os::TerminalText::Escape(c.raw), c.shown) << c.shown;
}

TEST(TerminalText, ControlsAreC0C1DelAndBidirectionalFormatting) {
    for (char32_t c : {U'\0', U'\x1b', U'\x1f', U'\x7f', U'\x80', U'\x9f', U'\u202a', U'\u202e', U'\u2066', U'\u2069'})
        EXPECT_TRUE(os::TerminalText::IsControl(c)) << static_cast<unsigned>(c);
    // Neighbours just outside the ranges, such as U+2065 before U+2066 and U+206A after U+2069,
    // must pass unchanged.
    for (char32_t c : {U' ', U'~', U'\xa0', U'\u2029', U'\u202f', U'\u2065', U'\u206a', U'\uFFFD'})
        EXPECT_FALSE(os::TerminalText::IsControl(c)) << static_cast<unsigned>(c);
}

}  // namespace
