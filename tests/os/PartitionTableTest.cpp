/*
 * Checks how os::PartitionTable reads MBR and GPT tables and finds NTFS volumes, and os::Crc32
 * along with it. The fixture tests use shared disk images made with outside tools and are skipped
 * where those are missing; one serves the images through a fault-injecting mount to make single
 * sectors unreadable. The remaining tests need no tools: they build bytes in memory, and a table
 * of crafted disks covers damaged, clipped and hostile layouts. Expected positions are given in
 * sectors and turned into bytes only when compared.
 */
#include "os/PartitionTable.h"

#include "TableImage.h"
#include "TestImages.h"
#include "os/Crc32.h"
#include "os/FileDevice.h"
#include "os/MemoryDevice.h"
#include "tests/faultfs/FaultFs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

class PartitionTableTest : public testing::Test {
protected:
    // The images are fetched once for the whole suite and shared by its tests, which is why they
    // are held through a pointer to const.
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
    // Both are in units of kSector, whereas the entries read back are in bytes.
    std::uint64_t startSector, sectors;
    const char* type;
    const char* name;
};

void ExpectEntries(const std::string& path, const char* scheme, std::vector<Expected> expected) {
    int error = -1;
    auto table = os::PartitionTable::Read(path, &error);
    ASSERT_TRUE(table) << error;
    EXPECT_EQ(table->Scheme(), scheme);
    // The sizes must agree before the loop indexes both lists. The assertion leaves only this
    // helper, so a caller should do nothing afterwards that relies on its success.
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

// The extended partition is listed as an entry of its own, number 4 at sector 20480. The logical
// one inside it starts 2,048 sectors further on and gets number 5, the first after the four
// primary slots.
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

// The extended partition ends where its last logical one does, so its last sector is that one's
// backup boot sector: still only the logical partition is a volume.
TEST_F(PartitionTableTest, FindsVolumesInLogicalPartitionsNotInTheirExtendedOne) {
    std::vector<os::PartitionEntry> volumes;
    int error = -1;
    std::size_t partitions = 0;
    ASSERT_TRUE(os::PartitionTable::FindVolumes(images_->MbrFilled(), &volumes, &error, &partitions)) << error;
    // The count includes partitions without a volume: three are counted, but only numbers 1 and 5
    // hold one.
    EXPECT_EQ(partitions, 3u);
    std::vector<int> numbers;
    for (const os::PartitionEntry& v : volumes) numbers.push_back(v.number);
    EXPECT_EQ(numbers, (std::vector<int>{1, 5}));
}

// Sectors that fail with the kernel's EIO: the extended boot record of logical partition 5, the
// primary GPT header, a plain volume's boot sector. Each costs only what it holds.
TEST_F(PartitionTableTest, AnUnreadableSectorCostsOnlyWhatItHolds) {
    // Declared before the file system mounted on it, so that the directory outlives the mount.
    os::test::ScratchDir mount;
    test::FaultFs faults(images_->Dir().Path().string(), mount.Path().string());
    if (!faults.Mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
    // Without the record at 20480 partition 5 cannot be found, but 1 and 3 are unaffected. The GPT
    // loses nothing, as its backup header takes over. A volume without a table is reported as
    // number 0, here recognised by its backup boot sector.
    const struct {
        const char* image;
        std::uint64_t sector;
        std::vector<int> volumes;
    } cases[] = {
        {"mbr.img", 20480, {1, 3}},
        {"gpt.img", 1, {1, 2}},
        {"volume.img", 0, {0}},
    };
    for (const auto& c : cases) {
        // The rule gives operation, file, byte offset, length and error number. For the first case
        // it reads "read mbr.img 10485760 512 5", from 20480 × 512.
        faults.SetRules("read " + std::string(c.image) + " " + std::to_string(c.sector * kSector) + " 512 5\n");
        std::vector<os::PartitionEntry> volumes;
        int error = -1;
        ASSERT_TRUE(os::PartitionTable::FindVolumes(mount / c.image, &volumes, &error)) << c.image << " " << error;
        std::vector<int> numbers;
        for (const os::PartitionEntry& v : volumes) numbers.push_back(v.number);
        EXPECT_EQ(numbers, c.volumes) << c.image;
    }
}

TEST_F(PartitionTableTest, APlainVolumeHasNoTable) {
    int error = -1;
    EXPECT_FALSE(os::PartitionTable::Read(images_->Volume(), &error));
    // A null result with error 0 means the image was read and has no table; a failure to open or
    // read leaves an error number instead. Callers need both to tell the two apart.
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(os::PartitionTable::Read(images_->Dir() / "missing.img", &error));
    EXPECT_EQ(error, ENOENT);
}

TEST_F(PartitionTableTest, RecognisesAnNtfsBootSectorAtAWindow) {
    // Sector 8192 is in the list for both partitioned images: in the MBR one it starts the 0x83
    // partition, in the GPT one an NTFS volume. The answer must come from the bytes at the
    // window's start, not from the table.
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
    // The id fills bytes 3 to 10, so this changes just its last padding space. A check of the four
    // letters alone would still accept it.
    sector[10] = 'X';
    os::MemoryDevice bad(sector);
    EXPECT_FALSE(os::PartitionTable::StartsWithNtfsBootSector(bad));
    // These 100 bytes include the id's whole place, but not a whole sector.
    os::MemoryDevice tiny(std::vector<unsigned char>(sector.begin(), sector.begin() + 100));
    EXPECT_FALSE(os::PartitionTable::StartsWithNtfsBootSector(tiny));
}

// A partition whose first sector is gone still holds a volume when its last sector, of any of
// the sector sizes NTFS uses, is the backup boot sector.
TEST(NtfsBootSector, AVolumeIsHeldByItsFirstOrItsLastSector) {
    // The case with 100 extra bytes has 65,636 in all. Its last whole 512-byte sector starts at
    // 65,024, so the search has to round the end down to a sector boundary rather than count back
    // from the last byte.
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
        // An offset equal to the size means that no id is written, which also keeps the copy
        // within the buffer.
        if (c.at < c.size) std::memcpy(bytes.data() + c.at + 3, "NTFS    ", 8);
        os::MemoryDevice device(bytes);
        EXPECT_EQ(os::PartitionTable::HoldsNtfsBootSector(device), c.held) << c.what;
    }
}

}  // namespace

namespace {

TEST(Crc32, IsTheIeeeCrcWholeOrInPieces) {
    const char text[] = "123456789";
    // This is the published check value of CRC-32 for these nine digits.
    EXPECT_EQ(os::Crc32::Update(0, text, 9), 0xCBF43926u);
    // The result of one call is the starting value of the next, so "1234" followed by "56789"
    // gives the CRC of the whole text. An empty piece leaves the value as it was.
    EXPECT_EQ(os::Crc32::Update(os::Crc32::Update(0, text, 4), text + 4, 5), 0xCBF43926u);
    EXPECT_EQ(os::Crc32::Update(0, text, 0), 0u);
}

using os::test::TableImage;

struct Part {
    int number;
    std::uint64_t lba, sectors;  // in the table's own sectors
    // The default lets cases without a partition name leave it out.
    const char* name = "";
};

struct Crafted {
    const char* what;
    // A function rather than a finished image, so that each disk is built only when its case runs.
    std::function<TableImage()> make;
    std::uint32_t sectorSize;  // what the device says, 0 for a file
    const char* scheme;        // "" for no table
    // Not looked at when the scheme is empty, hence the 0 in those cases.
    std::uint32_t tableSector;
    std::vector<Part> parts;
};

constexpr std::uint8_t kNtfs = 0x07, kExtended = 0x05, kLinux = 0x83;
const TableImage::GptEntry kUnused{0, 0, "", 0};

// An entry gives its first and last sector, both included: {100, 199} is 100 sectors long.
TableImage StandardGpt(std::uint64_t sectors, std::uint32_t size, std::vector<TableImage::GptEntry> entries) {
    TableImage disk(sectors, size);
    disk.WriteStandardGpt(entries);
    return disk;
}

// A chain of `records` extended boot records from sector 100, one sector apart, each with a
// one-sector logical partition right behind it.
TableImage LongChain(std::uint32_t records) {
    TableImage disk(100 + 2 * records + 10, 512);
    disk.Slot(0, 0, kExtended, 100, 2 * records);
    for (std::uint32_t i = 0; i < records; ++i) {
        // A logical partition's start counts from its own record: record 1 at sector 102 places
        // its partition at 103.
        disk.Slot(100 + 2 * i, 0, kNtfs, 1, 1);
        // The link to the next record counts from the start of the extended partition instead:
        // record 0 stores 2, which means sector 102. The last record has no link, and that ends
        // the chain.
        if (i + 1 < records) disk.Slot(100 + 2 * i, 1, kExtended, 2 * (i + 1), 2);
    }
    return disk;
}

// Its extended partition and the first `listed` logical ones.
std::vector<Part> LongChainParts(std::uint32_t records, std::uint32_t listed) {
    std::vector<Part> parts{{1, 100, 2 * records}};
    // With 252 listed, the last one is number 5 + 251 = 256 at sector 101 + 502 = 603.
    for (std::uint32_t i = 0; i < listed; ++i) parts.push_back({static_cast<int>(5 + i), 101 + 2 * i, 1});
    return parts;
}

const std::vector<Crafted>& CraftedCases() {
    static const std::vector<Crafted> cases = {
        {"MBR: an empty slot keeps its number; a partition past the end is left out, one running past it clipped",
         [] {
             TableImage disk(1000, 512);
             disk.Slot(0, 0, kNtfs, 100, 100, 0x80);
             // Sector 2000 is past the 1,000-sector disk, so this one is dropped. The next runs
             // from 900 towards 1400 and keeps the 100 sectors that exist, still under number 4.
             disk.Slot(0, 2, kNtfs, 2000, 10);
             disk.Slot(0, 3, kLinux, 900, 500);
             return disk;
         },
         0, "dos", 512, {{1, 100, 100}, {4, 900, 100}}},
        {"MBR: a partition at sector 0 would be the table itself",
         [] {
             TableImage disk(1000, 512);
             // Dropping this entry does not renumber the next, which stays 2.
             disk.Slot(0, 0, kNtfs, 0, 1000);
             disk.Slot(0, 1, kNtfs, 100, 100);
             return disk;
         },
         0, "dos", 512, {{2, 100, 100}}},
        {"MBR: an EBR chain that loops back to its first record lists each logical partition once",
         [] {
             TableImage disk(1000, 512);
             disk.Slot(0, 0, kExtended, 100, 800);
             disk.Slot(100, 0, kNtfs, 10, 50);
             disk.Slot(100, 1, kExtended, 200, 100);
             disk.Slot(300, 0, kNtfs, 10, 50);
             // Links count from sector 100, so 200 led to the record at 300 and this 0 leads back
             // to 100. A reader that does not notice the repeat would never finish.
             disk.Slot(300, 1, kExtended, 0, 100);
             return disk;
         },
         0, "dos", 512, {{1, 100, 800}, {5, 110, 50}, {6, 310, 50}}},
        {"MBR: an EBR chain ends at the last number Linux gives", [] { return LongChain(300); }, 0, "dos", 512,
         LongChainParts(300, 252)},
        {"MBR: logical partitions in the third and fourth slots count only inside the extended partition",
         [] {
             TableImage disk(1000, 512);
             disk.Slot(0, 0, kExtended, 100, 400);
             disk.Slot(100, 0, kNtfs, 10, 50);
             disk.Slot(100, 2, kNtfs, 100, 50);
             // The extended partition covers sectors 100 to 499. The slot above lands at 100 + 100
             // = 200 and counts as number 6; this one lands at 700, outside.
             disk.Slot(100, 3, kNtfs, 600, 50);
             return disk;
         },
         0, "dos", 512, {{1, 100, 400}, {5, 110, 50}, {6, 200, 50}}},
        {"MBR: 4096-byte sectors when the device says so",
         [] {
             TableImage disk(100, 4096);
             disk.Slot(0, 0, kNtfs, 10, 20);
             return disk;
         },
         4096, "dos", 4096, {{1, 10, 20}}},
        {"MBR: a boot indicator other than 0 and 0x80 is not a table",
         [] {
             TableImage disk(1000, 512);
             // The slot is otherwise the same as in valid cases, so only the boot indicator can
             // cause the refusal.
             disk.Slot(0, 0, kNtfs, 100, 100, 0x12);
             return disk;
         },
         0, "", 0, {}},
        {"MBR: a FAT boot sector is a volume, not a table",
         [] {
             TableImage disk(1000, 512);
             disk.Slot(0, 0, kNtfs, 100, 100);
             const unsigned char jump[] = {0xEB, 0x3C, 0x90};
             std::memcpy(disk.At(0), jump, 3);
             std::memcpy(disk.At(0) + 54, "FAT16   ", 8);
             const unsigned char bpb[] = {0x00, 0x02, 4, 1, 0, 2};  // 512-byte sectors, 4 per cluster, 2 FATs
             // The slot written above would pass as a partition. The FAT name together with
             // plausible BPB values from byte 11 on is what marks the sector as a volume.
             std::memcpy(disk.At(0) + 11, bpb, sizeof bpb);
             return disk;
         },
         0, "", 0, {}},
        {"MBR: a FAT name left in its code area without a sound BPB does not hide it",
         [] {
             TableImage disk(1000, 512);
             disk.Slot(0, 0, kNtfs, 100, 100);
             const unsigned char jump[] = {0xEB, 0x63, 0x90};
             std::memcpy(disk.At(0), jump, 3);
             // The same name at the same place as in the case before, but no BPB is written at
             // byte 11, so the name alone must not discard the table.
             std::memcpy(disk.At(0) + 54, "FAT16   ", 8);
             return disk;
         },
         0, "dos", 512, {{1, 100, 100}}},
        {"GPT: unused entries and one ending before it starts keep their numbers",
         [] { return StandardGpt(1000, 512, {kUnused, {100, 199, "a"}, {300, 250, "b"}, {400, 499, ""}}); }, 0,
         "gpt", 512, {{2, 100, 100, "a"}, {4, 400, 100}}},
        {"GPT: an entry outside the usable area is left out",
         [] { return StandardGpt(1000, 512, {{10, 99, ""}, {100, 999, ""}, {100, 199, ""}}); }, 0, "gpt", 512,
         {{3, 100, 100}}},
        {"GPT: a disk image cut short keeps what it still holds, clipped",
         [] {
             TableImage disk = StandardGpt(1000, 512, {{100, 199, "a"}, {500, 799, "b"}, {850, 900, "c"}});
             // The cut also removes the backup header at sector 999, so the primary must be
             // enough. Partition b keeps sectors 500 to 599 of its 300, and c at 850 is gone
             // altogether.
             disk.Bytes().resize(600 * 512);
             return disk;
         },
         0, "gpt", 512, {{1, 100, 100, "a"}, {2, 500, 100, "b"}}},
        {"GPT: a broken primary header is passed over for the backup",
         [] {
             TableImage disk = StandardGpt(1000, 512, {{100, 199, "a"}});
             // Changing one bit inside the header after its CRC was computed makes the checksum
             // fail, and the copy in the last sector has to serve.
             disk.At(1)[40] ^= 1;
             return disk;
         },
         0, "gpt", 512, {{1, 100, 100, "a"}}},
        {"GPT: entry arrays whose CRC is wrong in both copies leave no table",
         [] {
             TableImage disk = StandardGpt(1000, 512, {{100, 199, "a"}});
             // The bit belongs to the start of the first entry and turns 100 into 101. That is
             // still a plausible partition, so only the CRC of the entry array gives the damage
             // away.
             disk.At(2)[32] ^= 1;
             // The backup array takes the 32 sectors before the last one, from 967 to 998.
             disk.At(1000 - 33)[32] ^= 1;
             return disk;
         },
         0, "", 0, {}},
        {"GPT: a header with 2^32 - 1 entries is refused, not read",
         [] {
             TableImage disk = StandardGpt(1000, 512, {{100, 199, "a"}});
             // Even at the usual 128 bytes an entry this would be about 550 GB to read, from a
             // disk of 512,000 bytes. The count has to be checked before it sizes a buffer.
             disk.SetHeaderField(1, 80, 0xFFFFFFFF);
             disk.SetHeaderField(999, 80, 0xFFFFFFFF);
             return disk;
         },
         0, "", 0, {}},
        {"GPT: entries of 100 or 8192 bytes are refused",
         [] {
             TableImage disk = StandardGpt(1000, 512, {{100, 199, "a"}});
             // Each header gets a different bad size, so both must be refused for the result to be
             // no table.
             disk.SetHeaderField(1, 84, 100);
             disk.SetHeaderField(999, 84, 8192);
             return disk;
         },
         0, "", 0, {}},
        {"GPT: entries of 256 bytes are read",
         [] {
             TableImage disk(1000, 512);
             disk.Slot(0, 0, 0xEE, 1, 999);
             // 64 entries of 256 bytes fill 32 sectors, 2 to 33, and the usable area starts right
             // behind at 34. A reader stepping by 128 bytes would meet "wide" as number 3 instead
             // of 2.
             disk.WriteGpt({1, 2, 64, 256, 34, 900, {kUnused, {100, 199, "wide"}}});
             return disk;
         },
         0, "gpt", 512, {{2, 100, 100, "wide"}}},
        {"GPT: with 4096-byte sectors, found where the sector size is not known",
         [] { return StandardGpt(512, 4096, {{10, 19, "big"}}); }, 0, "gpt", 4096, {{1, 10, 10, "big"}}},
        {"GPT: with 4096-byte sectors, as the device says", [] { return StandardGpt(512, 4096, {{10, 19, ""}}); },
         4096, "gpt", 4096, {{1, 10, 10}}},
        {"GPT: a hybrid MBR's own partitions give way to the GPT's",
         [] {
             TableImage disk = StandardGpt(1000, 512, {{100, 199, "a"}});
             // These two slots are valid MBR partitions, so a reader that merged both tables would
             // list three entries rather than one.
             disk.Slot(0, 1, kNtfs, 100, 100);
             disk.Slot(0, 2, kLinux, 300, 100);
             return disk;
         },
         0, "gpt", 512, {{1, 100, 100, "a"}}},
        {"GPT: still read behind a wiped MBR",
         [] {
             TableImage disk = StandardGpt(1000, 512, {{100, 199, "a"}});
             // This removes the MBR signature and the protective entry, so the GPT header has to
             // be looked for without either.
             std::memset(disk.At(0), 0, 512);
             return disk;
         },
         0, "gpt", 512, {{1, 100, 100, "a"}}},
    };
    return cases;
}

TEST(CraftedTables, AreReadWithinTheirBounds) {
    for (const Crafted& c : CraftedCases()) {
        os::MemoryDevice device(c.make().Bytes());
        int error = -1;
        auto table = os::PartitionTable::Read(device, c.sectorSize, &error);
        // Having no table is not an error, so 0 is expected in the refused cases as well.
        EXPECT_EQ(error, 0) << c.what;
        if (std::string(c.scheme).empty()) {
            EXPECT_FALSE(table) << c.what;
            // There is no table to compare, and using the null result below would crash.
            continue;
        }
        ASSERT_TRUE(table) << c.what;
        EXPECT_EQ(table->Scheme(), c.scheme) << c.what;
        EXPECT_EQ(table->SectorBytes(), c.tableSector) << c.what;
        ASSERT_EQ(table->Entries().size(), c.parts.size()) << c.what;
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            const os::PartitionEntry& got = table->Entries()[i];
            EXPECT_EQ(got.number, c.parts[i].number) << c.what;
            // The multiplier is the table's own sector size: sector 10 is byte 5,120 on a 512-byte
            // disk but 40,960 on a 4,096-byte one. A wrongly detected sector size would therefore
            // show up here too.
            EXPECT_EQ(got.offset, c.parts[i].lba * c.tableSector) << c.what << " #" << got.number;
            EXPECT_EQ(got.length, c.parts[i].sectors * c.tableSector) << c.what << " #" << got.number;
            EXPECT_EQ(got.name, c.parts[i].name) << c.what << " #" << got.number;
        }
    }
}

}  // namespace
