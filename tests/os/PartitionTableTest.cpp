#include "os/PartitionTable.h"

#include "TestImages.h"
#include "os/FileDevice.h"
#include "os/MemoryDevice.h"

#include <gtest/gtest.h>

namespace {

class PartitionTableTest : public testing::Test {
protected:
    static void SetUpTestSuite() { images_ = &os::test::TestImages::Shared(); }
    void SetUp() override {
        if (!images_->Available()) GTEST_SKIP() << "sfdisk or mkntfs missing";
    }
    static const os::test::TestImages* images_;
};
const os::test::TestImages* PartitionTableTest::images_ = nullptr;

constexpr std::uint64_t kSector = 512;

struct Expected {
    int number;
    std::uint64_t startSector, sectors;
    const char* type;
    const char* name;
};

void ExpectEntries(const std::string& path, const char* scheme, std::vector<Expected> expected) {
    int error = -1;
    auto table = os::PartitionTable::Read(path, &error);
    ASSERT_TRUE(table) << error;
    EXPECT_EQ(table->Scheme(), scheme);
    ASSERT_EQ(table->Entries().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const os::PartitionEntry& got = table->Entries()[i];
        EXPECT_EQ(got.number, expected[i].number);
        EXPECT_EQ(got.offset, expected[i].startSector * kSector) << got.number;
        EXPECT_EQ(got.length, expected[i].sectors * kSector) << got.number;
        EXPECT_EQ(got.type, expected[i].type) << got.number;
        EXPECT_EQ(got.name, expected[i].name) << got.number;
    }
}

TEST_F(PartitionTableTest, ListsMbrPartitionsWithLogicalOnes) {
    ExpectEntries(images_->Mbr(), "dos",
                  {{1, 2048, 6144, "0x07", ""},
                   {2, 8192, 4096, "0x83", ""},
                   {3, 12288, 6144, "0x07", ""},
                   {4, 20480, 28672, "0x05", ""},
                   {5, 22528, 6144, "0x07", ""}});
}

TEST_F(PartitionTableTest, ListsGptPartitions) {
    ExpectEntries(images_->Gpt(), "gpt",
                  {{1, 2048, 6144, "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7", "data"},
                   {2, 8192, 6144, "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7", ""}});
}

TEST_F(PartitionTableTest, APlainVolumeHasNoTable) {
    int error = -1;
    EXPECT_FALSE(os::PartitionTable::Read(images_->Volume(), &error));
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(os::PartitionTable::Read(images_->Dir() / "missing.img", &error));
    EXPECT_EQ(error, ENOENT);
}

TEST_F(PartitionTableTest, RecognisesAnNtfsBootSectorAtAWindow) {
    const struct {
        std::string path;
        std::uint64_t startSector;
        bool ntfs;
    } cases[] = {
        {images_->Volume(), 0, true},
        {images_->Mbr(), 0, false},
        {images_->Mbr(), 2048, true},
        {images_->Mbr(), 8192, false},
        {images_->Mbr(), 22528, true},
        {images_->Gpt(), 8192, true},
    };
    for (const auto& c : cases) {
        int error = -1;
        auto device = os::FileDevice::Open(c.path, c.startSector * kSector, 0, &error);
        ASSERT_TRUE(device) << error;
        EXPECT_EQ(os::PartitionTable::StartsWithNtfsBootSector(*device), c.ntfs)
            << c.path << " " << c.startSector;
    }
}

TEST(NtfsBootSector, NeedsTheWholeOemIdInAWholeSector) {
    std::vector<unsigned char> sector(512, 0);
    std::memcpy(sector.data() + 3, "NTFS    ", 8);
    os::MemoryDevice good(sector);
    EXPECT_TRUE(os::PartitionTable::StartsWithNtfsBootSector(good));
    sector[10] = 'X';
    os::MemoryDevice bad(sector);
    EXPECT_FALSE(os::PartitionTable::StartsWithNtfsBootSector(bad));
    os::MemoryDevice tiny(std::vector<unsigned char>(sector.begin(), sector.begin() + 100));
    EXPECT_FALSE(os::PartitionTable::StartsWithNtfsBootSector(tiny));
}

// A partition whose first sector is gone still holds a volume when its last sector, of any of
// the sector sizes NTFS uses, is the backup boot sector.
TEST(NtfsBootSector, AVolumeIsHeldByItsFirstOrItsLastSector) {
    const struct {
        const char* what;
        std::size_t size;
        std::size_t at;  // where the OEM id's sector starts; size: none
        bool held;
    } cases[] = {
        {"first sector", 64 * 1024, 0, true},
        {"last 512 bytes", 64 * 1024, 64 * 1024 - 512, true},
        {"last 4096 bytes", 64 * 1024, 64 * 1024 - 4096, true},
        {"last 512 bytes of a whole 512-byte sector, 100 bytes before the end", 64 * 1024 + 100, 64 * 1024 - 512,
         true},
        {"a sector in the middle", 64 * 1024, 32 * 1024, false},
        {"nowhere", 64 * 1024, 64 * 1024, false},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> bytes(c.size, 0);
        if (c.at < c.size) std::memcpy(bytes.data() + c.at + 3, "NTFS    ", 8);
        os::MemoryDevice device(bytes);
        EXPECT_EQ(os::PartitionTable::HoldsNtfsBootSector(device), c.held) << c.what;
    }
}

}  // namespace
