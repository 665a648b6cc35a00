/*
 * Table tests for turning a UTF-16 file name into one Windows accepts, and for applying that
 * change only where the program runs on Windows.
 */
#include "os/FileNameRules.h"

#include "os/Utf16.h"

#include <gtest/gtest.h>

namespace os {
namespace {

TEST(FileNameRules, MakesNamesThatWindowsTakesAsTheyAre) {
    struct Case {
        std::u16string name;
        std::u16string safe;
    };
    // Only the last character of ".." changes, giving "._". A device name counts in either case
    // and up to its first dot, with spaces before the dot ignored, so "PRN .log" gains an
    // underscore; COM0, COM10 and CONSOLE are no device names and stay.
    const Case cases[] = {
        {u"report.doc", u"report.doc"},
        {u"a\\b:c*d?e\"f<g>h|i", u"a_b_c_d_e_f_g_h_i"},
        {u"file.txt:stream", u"file.txt_stream"},
        {u"ends with dot.", u"ends with dot_"},
        {u"ends with space ", u"ends with space_"},
        {u"..", u"._"},
        {u"CON", u"_CON"},
        {u"con", u"_con"},
        {u"Nul.txt", u"_Nul.txt"},
        {u"aux.tar.gz", u"_aux.tar.gz"},
        {u"PRN .log", u"_PRN .log"},
        {u"COM1", u"_COM1"},
        {u"lpt9.dat", u"_lpt9.dat"},
        {u"COM0", u"COM0"},
        {u"COM10", u"COM10"},
        {u"LPT", u"LPT"},
        {u"CONSOLE", u"CONSOLE"},
        {u"xCON", u"xCON"},
        {u".CON", u".CON"},
        {u"\u00e9t\u00e9 \u6587\u4ef6.txt", u"\u00e9t\u00e9 \u6587\u4ef6.txt"},
        {u"", u""},
    };
    for (const Case& c : cases) EXPECT_EQ(FileNameRules::ForWindows(c.name), c.safe) << Utf16::ToUtf8(c.name);
}

TEST(FileNameRules, ChangesNamesOnlyWhereTheProgramRunsOnWindows) {
    const std::u16string name = u"a:b.";
    EXPECT_EQ(FileNameRules::ForThisSystem(name), FileNameRules::kWindows ? u"a_b_" : name);
}

}  // namespace
}  // namespace os
