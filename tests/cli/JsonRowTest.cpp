#include "cli/JsonRow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// What the rows were before they were written key by key: a document dumped compactly.
std::string Dumped(const nlohmann::ordered_json& object) {
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(JsonRow, TextComesOutAsTheDocumentWroteIt) {
    const std::string texts[] = {
        "",
        "plain name.txt",
        "a \"quoted\" name",
        "back\\slash",
        std::string("tab\tnew line\ncarriage\rback\bfeed\f, nul \0, unit \x1f, delete \x7f", 57),
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",  // two, three and four bytes of UTF-8
        "torn \xc3 and stray \x80",                    // not UTF-8
    };
    for (const std::string& text : texts) {
        std::string out;
        cli::JsonRow(out).Text("name", text).Close();
        EXPECT_EQ(out, Dumped({{"name", text}})) << text;
    }
}

TEST(JsonRow, KeysInTheirOrderWithNumbersFlagsAndNulls) {
    std::string out = "before ";
    cli::JsonRow row(out);
    row.Number("record", std::uint64_t{std::numeric_limits<std::uint64_t>::max()})
        .Text("name", "a.txt")
        .Flag("orphan", false)
        .Null("size")
        .Number("recoverable", -1);
    const std::size_t share = row.ValueAt();
    row.Number("sequence", std::uint16_t{7}).Flag("unread", true).Close();
    const nlohmann::ordered_json object = {
        {"record", std::numeric_limits<std::uint64_t>::max()},
        {"name", "a.txt"},
        {"orphan", false},
        {"size", nullptr},
        {"recoverable", -1},
        {"sequence", 7},
        {"unread", true},
    };
    EXPECT_EQ(out, "before " + Dumped(object));
    EXPECT_EQ(out.substr(share, 3), "-1,");
}

}  // namespace
