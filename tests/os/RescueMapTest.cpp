#include "os/RescueMap.h"
#include "os/RescueMapDevice.h"
#include "os/MemoryDevice.h"
#include "tests/os/ScratchDir.h"

#include <gtest/gtest.h>

namespace {

const char* const kMap =
    "# Mapfile. Created by GNU ddrescue version 1.27\n"
    "# current_pos  current_status  current_pass\n"
    "0x00003000     -               2\n"
    "#      pos        size  status\n"
    "0x00000000  0x00001000  +\n"
    "0x00001000  0x00000200  -\n"
    "0x00001200  0x00000E00  +\n"
    "8192        0x1000      +\n"  // decimal positions are ddrescue's too; merged with the block before
    "0x00003000  0x00001000  ?\n";

TEST(RescueMap, FinishedOnlyWhereEveryByteIsInFinishedBlocks) {
    os::test::ScratchDir dir;
    dir.Write("m", kMap);
    os::RescueMap map;
    std::string why;
    ASSERT_TRUE(map.Read(dir / "m", &why)) << why;
    struct Case {
        std::uint64_t offset, count;
        bool finished;
    } cases[] = {
        {0, 0x1000, true},       {0xFFF, 1, true},       {0xFFF, 2, false},
        {0x1000, 1, false},      {0x11FF, 1, false},     {0x1200, 0x1E00, true},
        {0x1200, 0x1E01, false},  // into the non-tried block
        {0x4000, 1, false},       // past the map's end
        {0x5000, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(map.Finished(c.offset, c.count), c.finished) << std::hex << c.offset << "+" << c.count;
    EXPECT_EQ(map.End(), 0x4000u);

    // A block that does not start where the one before ended is refused, as ddrescue refuses it.
    dir.Write("gap", std::string(kMap).replace(std::string(kMap).find("8192 "), 5, "4096 "));
    EXPECT_FALSE(map.Read(dir / "gap", &why));
    EXPECT_NE(why.find("line 8:"), std::string::npos) << why;
}

TEST(RescueMap, DomainWrittenReadsBackAsItsRanges) {
    os::test::ScratchDir dir;
    int error = 0;
    // Unsorted, overlapping, one past the size: merged and clipped.
    ASSERT_TRUE(os::RescueMap::WriteDomain(dir / "d", {{0x5000, 0x6000}, {0x1000, 0x2000}, {0x1800, 0x3000},
                                                       {0x9000, 0x20000}},
                                           0x10000, &error));
    os::RescueMap map;
    std::string why;
    ASSERT_TRUE(map.Read(dir / "d", &why)) << why;
    ASSERT_EQ(map.FinishedRanges().size(), 3u);
    EXPECT_EQ(map.FinishedRanges()[0].begin, 0x1000u);
    EXPECT_EQ(map.FinishedRanges()[0].end, 0x3000u);
    EXPECT_EQ(map.FinishedRanges()[1].begin, 0x5000u);
    EXPECT_EQ(map.FinishedRanges()[2].end, 0x10000u);
    EXPECT_EQ(map.End(), 0x10000u);
}

TEST(RescueMapDevice, ReadsFailAndSayUnreadWhereTheImagerReadNothing) {
    os::test::ScratchDir dir;
    dir.Write("m", "0 +\n0x0 0x200 +\n0x200 0x200 -\n0x400 0x300 +\n");
    auto map = std::make_shared<os::RescueMap>();
    std::string why;
    ASSERT_TRUE(map->Read(dir / "m", &why)) << why;
    // A window from byte 0x100 of the image, as a partition would start there.
    os::RescueMapDevice device(std::make_unique<os::MemoryDevice>(std::vector<unsigned char>(0x700, 7)), map, 0x100);
    unsigned char buffer[0x100];
    EXPECT_TRUE(device.ReadAt(0, buffer, 0x100));
    EXPECT_FALSE(device.Unread(0, 0x100));
    EXPECT_FALSE(device.ReadAt(0, buffer, 0x101));
    EXPECT_TRUE(device.Unread(0x1FF, 2));
    EXPECT_TRUE(device.ReadAt(0x300, buffer, 0x100));
    EXPECT_TRUE(device.ReadOnce(0x500, buffer, 0x100));
    EXPECT_FALSE(device.ReadOnce(0x600, buffer, 0x100));  // past the map's end
}

}  // namespace
