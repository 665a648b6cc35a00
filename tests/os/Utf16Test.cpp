/*
 * Checks conversion between UTF-8 and UTF-16 in both directions, including what happens to
 * malformed input. Well-formed text must survive unchanged, and each broken part must become
 * U+FFFD without swallowing the valid characters after it. Further tests cover decoding a single
 * character from the front and cutting text to a byte limit.
 */
#include "os/Utf16.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    std::string utf8;
    std::u16string utf16;
};

TEST(Utf16, ConvertsWellFormedTextBothWays) {
    const Case cases[] = {
        {"", u""},
        {"report.doc", u"report.doc"},
        {"perch\xC3\xA9 \xE2\x82\xAC", u"perch\u00E9 \u20AC"},
        {"\xEF\xBB\xBF", u"\uFEFF"},
        {"\xF0\x9F\x98\x80!", u"\xD83D\xDE00!"},
        {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os::Utf16::ToUtf8(c.utf16), c.utf8);
        EXPECT_EQ(os::Utf16::FromUtf8(c.utf8), c.utf16);
    }
}

TEST(Utf16, ReplacesUnpairedSurrogates) {
    // A high surrogate pairs only with the low one right after it. In the last case the first D800
    // is therefore replaced alone, and the second joins DC00 to form U+10000.
    const std::pair<std::u16string, std::string> cases[] = {
        {u"a\xD800", "a\xEF\xBF\xBD"},
        {u"\xDC00z", "\xEF\xBF\xBDz"},
        {u"\xD800" "A", "\xEF\xBF\xBD" "A"},
        {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {u"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
    };
    for (const auto& [utf16, utf8] : cases) EXPECT_EQ(os::Utf16::ToUtf8(utf16), utf8);
}

TEST(Utf16, ReplacesEachMaximalIllFormedSubsequence) {
    // Bytes that could still begin a valid character are replaced together, so E2 82 gives one
    // U+FFFD. In E0 80 AF the 80 may not follow E0, so each of the three bytes is replaced on its
    // own.
    const Case cases[] = {
        {"\x80", u"\uFFFD"},
        {"\xFF" "a", u"\uFFFD" "a"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                    // overlong '/'
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},          // overlong, cut at the second byte
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},          // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xE2\x82", u"\uFFFD"},                          // truncated at the end
        {"\xE2\x82" "A", u"\uFFFD" "A"},
        {"\xF0\x9F\x98" "x\xC3", u"\uFFFDx\uFFFD"},
    };
    for (const Case& c : cases) EXPECT_EQ(os::Utf16::FromUtf8(c.utf8), c.utf16) << c.utf8;
}

TEST(Utf16, DecodesTheFrontCharacterOrItsIllFormedPart) {
    // The length tells a caller how far to advance, also for malformed text: F0 9F 98 before an A
    // yields 3, which leaves the A to be decoded next. Only empty input yields 0.
    const struct {
        std::string text;
        char32_t value;
        std::size_t length;
        bool wellFormed;
    } cases[] = {
        {"", 0xFFFD, 0, false},
        {std::string("\0z", 2), 0, 1, true},
        {"\xC2\x80z", 0x80, 2, true},             // the first two-byte value
        {"\xC1\xBF", 0xFFFD, 1, false},           // overlong: no two-byte lead below C2
        {"\xE0\xA0\x80", 0x800, 3, true},
        {"\xE0\x9F\xBF", 0xFFFD, 1, false},       // overlong U+07FF
        {"\xED\x9F\xBF", 0xD7FF, 3, true},        // just below the surrogates
        {"\xED\xA0\x80", 0xFFFD, 1, false},       // U+D800
        {"\xED\xBF\xBF", 0xFFFD, 1, false},       // U+DFFF
        {"\xEE\x80\x80", 0xE000, 3, true},        // just above them
        {"\xF0\x8F\xBF\xBF", 0xFFFD, 1, false},   // overlong U+FFFF
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        {"\xF4\x90\x80\x80", 0xFFFD, 1, false},   // U+110000
        {"\xF5\x80\x80\x80", 0xFFFD, 1, false},
        {"\xF0\x9F\x98", 0xFFFD, 3, false},       // truncated at the end
        {"\xF0\x9F\x98" "A", 0xFFFD, 3, false},   // truncated before a character
        {"\xE2\xC3\xA9", 0xFFFD, 1, false},       // cut by a lead byte
        {"\x80\x80", 0xFFFD, 1, false},           // stray continuation
    };
    for (const auto& c : cases) {
        const os::Utf16::Utf8Char decoded = os::Utf16::DecodeUtf8(c.text);
        EXPECT_EQ(decoded.value, c.value) << c.text;
        EXPECT_EQ(decoded.length, c.length) << c.text;
        EXPECT_EQ(decoded.wellFormed, c.wellFormed) << c.text;
    }
}

TEST(Utf16, EveryScalarValueSurvivesTheRoundTrip) {
    std::u16string all;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are not scalar values, and a lone one would come back as U+FFFD.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        if (c < 0x10000) {
            all += static_cast<char16_t>(c);
        } else {
            // Above U+FFFF the value less 0x10000 is split into two halves of ten bits. U+1F600
            // leaves 0xF600, whose upper bits 0x3D give D83D and lower bits 0x200 give DE00.
            all += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            all += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    EXPECT_EQ(os::Utf16::FromUtf8(os::Utf16::ToUtf8(all)), all);
}

}  // namespace

TEST(Utf16, CutsUtf8BeforeACharacterNeverInsideOne) {
    // The limit is in bytes and the cut moves back to the nearest character start. With a limit of
    // 2, "aé" would be split inside the é, so only "a" remains. A limit beyond the end returns the
    // whole text, and one smaller than the first character returns nothing.
    const struct {
        std::string text;
        std::size_t bytes;
        std::string cut;
    } cases[] = {
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"a\xC3\xA9", 2, "a"},                // é is two bytes
        {"a\xC3\xA9", 3, "a\xC3\xA9"},
        {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},  // € is three
        {"\xF0\x9F\x98\x80x", 3, ""},         // one four-byte character
        {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
        {"abc", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(os::Utf16::CutUtf8(c.text, c.bytes), c.cut) << c.text << " " << c.bytes;
}
