/*
 * Checks how untrusted names and paths are made printable, so that they cannot move the cursor,
 * forge lines or reorder text on a terminal. Escape is tested on whole strings, EscapePath on the
 * one point where it differs by platform, the backslash. The two classifiers, IsControl and
 * IsFormat, are tested on single code points, the second against the complete Unicode data when
 * that is installed.
 */
#include "os/TerminalText.h"

#include "os/FileNameRules.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(TerminalText, EscapesWhatWouldActOnATerminal) {
    const struct {
        // A std::string because one case holds a NUL: its length of 5 is given, where a literal
        // alone would end after "nul".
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
        {"\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xb0", "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xb0"},
        // marks that reorder text, line and paragraph separators, and invisible format characters
        {"a\u200e\u200f\u061c.txt", "a\\u200e\\u200f\\u061c.txt"},
        {"line\u2028para\u2029", "line\\u2028para\\u2029"},
        {"\ufeffsoft\u00adzero\u200bjoin\u200d\u2060\u206f\ufffb", "\\ufeffsoft\\u00adzero\\u200bjoin\\u200d\\u2060\\u206f\\ufffb"},
        {"tag\U000E0001\U000E007F\U0001D173\U000110BD", "tag\\U000e0001\\U000e007f\\U0001d173\\U000110bd"},
        {"back\\slash", "back\\\\slash"},                     // so "\e" in a name reads as itself
        {"bad\xff\xc0\xafutf8", "bad\\xff\\xc0\\xafutf8"},     // not UTF-8; an overlong '/'
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                   // an encoded surrogate
        {"cut\xe2\x80", "cut\\xe2\\x80"},                      // a truncated sequence
    };
    for (const auto& c : cases) EXPECT_EQ(os::TerminalText::Escape(c.raw), c.shown) << c.shown;
}

TEST(TerminalText, ShowsPathsAsTheSystemWritesThem) {
    // Where the backslash separates folders it is kept as it is; elsewhere it is an ordinary name
    // character and is doubled, as Escape does.
    const bool windows = os::FileNameRules::kWindows;
    struct Case {
        std::string raw, shown;
    };
    const Case cases[] = {
        {"/mnt/usb/out", "/mnt/usb/out"},
        {"C:\\Users\\ann\\out", windows ? "C:\\Users\\ann\\out" : "C:\\\\Users\\\\ann\\\\out"},
        {"\\\\.\\PhysicalDrive1", windows ? "\\\\.\\PhysicalDrive1" : "\\\\\\\\.\\\\PhysicalDrive1"},
        {"D:\\a\x1b[2Jb\\", windows ? "D:\\a\\e[2Jb\\" : "D:\\\\a\\e[2Jb\\\\"},  // a control still escaped
    };
    for (const auto& c : cases) EXPECT_EQ(os::TerminalText::EscapePath(c.raw), c.shown) << c.raw;
}


TEST(TerminalText, ControlsAreC0C1DelBidirectionalControlsAndSeparators) {
    // Mostly the ends of each range; the list below has their outer neighbours, such as U+2027 and
    // U+202F around U+2028 to U+202E. Escape covers more than this: U+00AD and U+200B are not
    // controls, yet it escapes them.
    for (char32_t c : {U'\0', U'\x1b', U'\x1f', U'\x7f', U'\x80', U'\x9f', U'\u061c', U'\u200e', U'\u200f',
                       U'\u2028', U'\u2029', U'\u202a', U'\u202e', U'\u2066', U'\u2069'})
        EXPECT_TRUE(os::TerminalText::IsControl(c)) << static_cast<unsigned>(c);
    // Joiners and tags spell real names (Persian, Indic scripts, emoji): format, not control.
    for (char32_t c : {U' ', U'~', U'\xa0', U'\xad', U'\u200b', U'\u200c', U'\u200d', U'\u2027', U'\u202f',
                       U'\u2065', U'\u206a', U'\uFEFF', U'\uFFFD', U'\U000E0041'})
        EXPECT_FALSE(os::TerminalText::IsControl(c)) << static_cast<unsigned>(c);
}

// The table against the Unicode data Debian ships (unicode-data), for the version it was made from.
TEST(TerminalText, FormatCharactersAreCategoryCfOfUnicodeData) {
#ifndef VANTREO_UNICODE_DATA
    GTEST_SKIP() << "no UnicodeData.txt at configure time (apt-get install unicode-data)";
#else
    const std::string folder = std::filesystem::path(VANTREO_UNICODE_DATA).parent_path();
    std::ifstream age(folder + "/DerivedAge.txt");
    std::string version;
    // UnicodeData.txt does not state its version, but the first line of DerivedAge.txt does. If
    // that file is missing, the line stays empty and the test is skipped.
    std::getline(age, version);
    if (version.find("15.0.0") == std::string::npos) GTEST_SKIP() << "the data is of another version: " << version;
    // One flag for each code point up to U+10FFFF. Those the data does not list stay false, so
    // IsFormat must deny them too.
    std::vector<bool> format(0x110000);
    std::ifstream data(VANTREO_UNICODE_DATA);
    std::size_t lines = 0;
    for (std::string line; std::getline(data, line); ++lines) {
        // Fields are split by semicolons: code, name, category. In "00AD;SOFT HYPHEN;Cf;" the
        // second semicolon stands before Cf, and the code is read as hexadecimal.
        const std::size_t name = line.find(';'), category = line.find(';', name + 1);
        if (line.compare(category + 1, 3, "Cf;") == 0) format[std::stoul(line.substr(0, name), nullptr, 16)] = true;
    }
    // An unreadable data file would leave all flags false and bury the cause under mismatches, so
    // the line count is checked first.
    ASSERT_GT(lines, 30000u);
    // Compares both ways: a format character the table lacks fails, and so does one it has too
    // many.
    for (char32_t c = 0; c < 0x110000; ++c) EXPECT_EQ(os::TerminalText::IsFormat(c), format[c]) << std::hex << unsigned(c);
#endif
}

}  // namespace
