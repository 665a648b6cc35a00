#include "os/VhdSectorBitmaps.h"
#include "tests/os/ScratchDir.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Verdict = os::VhdSectorBitmaps::Verdict;

void Put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
void Put64(std::string& s, std::size_t at, std::uint64_t v) {
    Put32(s, at, static_cast<std::uint32_t>(v >> 32));
    Put32(s, at + 4, static_cast<std::uint32_t>(v));
}

// A VHD of blocks of 16 sectors (bitmaps of 2 bytes in a sector of their own): the copy of the
// footer, the header, a table of `table` entries (the given ones, the rest unallocated), then
// one block per bitmap, the footer last.
struct Vhd {
    std::uint32_t type = 4;  // differencing
    std::uint64_t diskSectors = 32;
    std::uint32_t maxEntries = 2;
    std::size_t table = 2;
    std::vector<std::string> bitmaps = {};  // each block's first bitmap bytes, in order
    std::vector<std::uint32_t> entries = {};  // the table's given entries; empty: each block in order

    std::string Bytes() const {
        constexpr std::size_t sector = 512, block = 16 * sector;
        const std::size_t tableAt = 3 * sector;
        const std::size_t tableBytes = (4 * table + sector - 1) / sector * sector;
        const std::size_t dataAt = tableAt + tableBytes;
        std::string footer(sector, '\0');
        footer.replace(0, 8, "conectix");
        Put64(footer, 16, sector);
        Put64(footer, 48, diskSectors * sector);
        Put32(footer, 60, type);
        std::string header(1024, '\0');
        header.replace(0, 8, "cxsparse");
        Put64(header, 8, ~std::uint64_t{0});
        Put64(header, 16, tableAt);
        Put32(header, 28, maxEntries);
        Put32(header, 32, block);
        std::string bat(tableBytes, '\xff');
        for (std::size_t i = 0; i < table; ++i) {
            const std::uint32_t entry =
                entries.empty() ? (i < bitmaps.size() ? static_cast<std::uint32_t>((dataAt + i * (sector + block)) / sector)
                                                      : 0xFFFFFFFF)
                                : (i < entries.size() ? entries[i] : 0xFFFFFFFF);
            Put32(bat, 4 * i, entry);
        }
        std::string body;
        for (const std::string& bits : bitmaps) {
            std::string bitmap(sector, '\0');
            bitmap.replace(0, bits.size(), bits);
            body += bitmap + std::string(block, 'd');
        }
        return footer + header + bat + body + footer;
    }
};

TEST(VhdSectorBitmaps, MixedBytesWithinTheDiskFound) {
    struct Case {
        const char* what;
        Vhd vhd;
        Verdict verdict;
    } cases[] = {
        {"whole bytes", {.bitmaps = {"\xff\x00", std::string("\x00\xff", 2)}}, Verdict::Whole},
        {"a run that ends inside a byte", {.bitmaps = {std::string("\xff\x00", 2), "\xff\xf0"}}, Verdict::Mixed},
        {"a run that starts inside a byte", {.bitmaps = {std::string("\x0f\x00", 2)}}, Verdict::Mixed},
        {"one sector", {.bitmaps = {std::string("\x00\x01", 2)}}, Verdict::Mixed},
        // the disk ends 4 sectors into the second block's second byte: the bits after are not read
        {"mixed past the disk's end", {.diskSectors = 28, .bitmaps = {"", "\xff\xf3"}}, Verdict::Whole},
        {"mixed at the disk's end", {.diskSectors = 28, .bitmaps = {"", "\xff\xd0"}}, Verdict::Mixed},
        // in a table longer than the disk: never read
        {"a block past the disk", {.diskSectors = 16, .bitmaps = {"\xff\xff", "\xf0"}}, Verdict::Whole},
        {"a dynamic disk", {.type = 3, .bitmaps = {"\xf0"}}, Verdict::Whole},
        {"a block beyond the file", {.bitmaps = {"\xf0"}, .entries = {0x10000000}}, Verdict::Whole},
        // a hostile table: every entry of a disk of 2^31 blocks names the same block
        {"one block named by every entry",
         {.diskSectors = std::uint64_t{1} << 35, .maxEntries = 0xFFFFFFFF, .table = 64 * 1024, .bitmaps = {"\xff\xff"},
          .entries = std::vector<std::uint32_t>(64 * 1024, 3 + 512)},
         Verdict::Overlap},
    };
    os::test::ScratchDir dir;
    for (const Case& c : cases) {
        dir.Write("d.vhd", c.vhd.Bytes());
        EXPECT_EQ(os::VhdSectorBitmaps::Check(dir / "d.vhd"), c.verdict) << c.what;
    }
}

TEST(VhdSectorBitmaps, NoDifferencingVhdLeftToTheReader) {
    os::test::ScratchDir dir;
    Vhd vhd{.bitmaps = {"\xf0"}};
    std::string cut = vhd.Bytes();
    cut.resize(1536);  // the table and the footer at the end gone: the copy at the start is read
    std::string vhdx = vhd.Bytes();
    vhdx.replace(0, 8, "vhdxfile");  // a VHDX whose guest's last sector is a VHD footer
    for (const auto& [name, bytes] : {std::pair{"cut.vhd", cut}, {"x.vhdx", vhdx}, {"empty.vhd", std::string()}}) {
        dir.Write(name, bytes);
        EXPECT_EQ(os::VhdSectorBitmaps::Check(dir / name), Verdict::Whole) << name;
    }
    EXPECT_EQ(os::VhdSectorBitmaps::Check(dir / "none.vhd"), Verdict::Whole);
}

}  // namespace
