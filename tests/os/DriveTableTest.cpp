/*
 * Builds drive tables from a fake sysfs tree and from disk images, and checks which sources get a
 * letter, in what order and with what properties. Block devices are taken from directories of
 * small attribute files, so the first tests need no real disks. The image tests share one set of
 * prepared images and are skipped when the tools that make them are missing. Letters are handed
 * out from C in the order in which sources are added, so the expected letters depend on the order
 * of the calls.
 */
#include "os/DriveTable.h"

#include "TestImages.h"
#include "os/linux/Sysfs.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// A fake sysfs: block/<disk>[/<partition>] directories and class/block links to them.
class FakeSysfs {
public:
    // `attributes` are "file=value" pairs written into the device's directory.
    void Add(const std::string& disk, const std::string& partition,
             std::initializer_list<std::pair<const char*, const char*>> attributes) {
        // A partition's directory lies inside its disk's, as in block/sda/sda1.
        const fs::path relative = partition.empty() ? fs::path("block") / disk
                                                    : fs::path("block") / disk / partition;
        fs::create_directories(root_.Path() / relative);
        fs::create_directories(root_.Path() / "class/block");
        for (const auto& [file, value] : attributes) {
            // An attribute name may hold a slash, as "device/type" does, so its parent directory
            // has to exist before the write.
            fs::create_directories((root_.Path() / relative / file).parent_path());
            root_.Write((relative / file).string(), std::string(value) + "\n");
        }
        if (!partition.empty()) {
            // Takes the digits at the end of the name: in "sda10" the last non-digit is at index
            // 2, so the number is "10".
            const std::string number = partition.substr(partition.find_last_not_of("0123456789") + 1);
            root_.Write((relative / "partition").string(), number + "\n");
        }
        // A relative link target is resolved from the link's own directory, so "../.." climbs from
        // class/block back to the root.
        fs::create_directory_symlink("../.." / relative,
                                     root_.Path() / "class/block" / (partition.empty() ? disk : partition));
    }
    std::string Root() const { return root_.Path().string(); }

private:
    os::test::ScratchDir root_;
};

// Fifteen devices go in and seven come out. Left out are sda, which is offered through its
// partitions, the empty sdc and loop0, the CD-ROM sdd, the hidden nvme1n1, and sr0, ram0 and
// zram0.
TEST(DriveTable, OffersPartitionsAndUnpartitionedDisksInNaturalOrder) {
    FakeSysfs sys;
    sys.Add("sda", "", {{"removable", "0"}, {"size", "1000"}, {"dev", "8:0"}});
    sys.Add("sda", "sda1", {{"size", "100"}, {"dev", "8:1"}});
    sys.Add("sda", "sda2", {{"size", "200"}, {"dev", "8:2"}});
    sys.Add("sda", "sda10", {{"size", "300"}, {"dev", "259:5"}});
    sys.Add("sdb", "", {{"removable", "1"}, {"size", "2000"}, {"dev", "8:16"}});
    sys.Add("sdc", "", {{"removable", "1"}, {"size", "0"}, {"dev", "8:32"}});             // no medium
    sys.Add("sdd", "", {{"removable", "1"}, {"size", "64"}, {"device/type", "5"}});        // CD-ROM
    sys.Add("sr0", "", {{"removable", "1"}, {"size", "700"}});
    sys.Add("ram0", "", {{"size", "8192"}});
    sys.Add("zram0", "", {{"size", "8192"}});
    sys.Add("loop0", "", {{"size", "0"}});
    sys.Add("loop1", "", {{"removable", "0"}, {"size", "4"}, {"dev", "7:1"}});
    sys.Add("nvme1n1", "", {{"size", "64"}, {"hidden", "1"}});
    // Sysfs writes "!" where the device's name has a slash, so the source expected below is
    // /dev/cciss/c0d0.
    sys.Add("cciss!c0d0", "", {{"size", "64"}, {"dev", "104:0"}});
    // DEVNAME in uevent decides the path, yet the entry keeps its place by the name dm-0:
    // /dev/mapper-name comes before /dev/loop1 below.
    sys.Add("dm-0", "", {{"size", "64"}, {"dev", "253:0"}, {"uevent", "MAJOR=253\nDEVNAME=mapper-name"}});

    os::DriveTable table;
    EXPECT_EQ(table.AddBlockDevices(sys.Root(), "/dev"), 7u);
    // Sizes in sysfs count 512-byte sectors whatever the device, so sda1's 100 becomes 51200
    // bytes. Kind 2 goes to the removable sdb and 3 to the others, including dm-0, which has no
    // "removable" file.
    const struct {
        char letter;
        const char* source;
        int kind;
        const char* device;
        int partition;
        std::uint64_t length;
    } expected[] = {
        {'C', "/dev/cciss/c0d0", 3, "104:0", 0, 64 * 512},
        {'D', "/dev/mapper-name", 3, "253:0", 0, 64 * 512},
        {'E', "/dev/loop1", 3, "7:1", 0, 4 * 512},
        {'F', "/dev/sda1", 3, "8:1", 1, 100 * 512},
        {'G', "/dev/sda2", 3, "8:2", 2, 200 * 512},
        {'H', "/dev/sda10", 3, "259:5", 10, 300 * 512},
        {'I', "/dev/sdb", 2, "8:16", 0, 2000 * 512},
    };
    // Has to stop the test on a mismatch, because the loop indexes both lists by the same `i`.
    ASSERT_EQ(table.Entries().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const os::DriveEntry& got = table.Entries()[i];
        EXPECT_EQ(got.letter, expected[i].letter);
        EXPECT_EQ(got.source, expected[i].source);
        EXPECT_EQ(got.description, expected[i].source);
        EXPECT_EQ(got.kind, expected[i].kind) << got.source;
        EXPECT_EQ(got.deviceNumber, os::Sysfs::ParseDeviceNumber(expected[i].device)) << got.source;
        EXPECT_EQ(got.length, expected[i].length) << got.source;
        EXPECT_EQ(got.partition, expected[i].partition) << got.source;
        // A partition here is opened through its own device node, so it starts at 0, unlike a
        // partition inside an image.
        EXPECT_EQ(got.offset, 0u);
        EXPECT_FALSE(got.image);
    }
    // Lookup ignores case: C is entry 0, so 'g' is entry 4. 'J' is the first letter not handed
    // out.
    EXPECT_EQ(table.Find('g'), &table.Entries()[4]);
    EXPECT_EQ(table.Find('J'), nullptr);
}

// C to Z gives 24 letters, so six of the thirty disks get none. The last one served is vd23
// because digits compare as numbers; plain text order would end at vd3.
TEST(DriveTable, LettersStopAtZ) {
    FakeSysfs sys;
    for (int i = 0; i < 30; ++i) sys.Add("vd" + std::to_string(i), "", {{"size", "8"}});
    os::DriveTable table;
    EXPECT_EQ(table.AddBlockDevices(sys.Root(), "/dev"), 24u);
    EXPECT_EQ(table.Entries().back().letter, 'Z');
    EXPECT_EQ(table.Entries().back().source, "/dev/vd23");

    os::test::ScratchDir dir;
    dir.Write("plain.img", std::string(4096, '\0'));
    int error = 0;
    // The file itself would do as an unpartitioned image; it is refused because no letter is left,
    // and the table stays as it was.
    EXPECT_FALSE(table.AddImage(dir / "plain.img", &error));
    EXPECT_EQ(error, ENOSPC);
    EXPECT_EQ(table.Entries().size(), 24u);
}

// Every ordered pair is compared, including each name with itself, so the test also proves that
// the order is strict. "sda01x" falls between "sda1" and "sda2": 01 equals 1 as a number, and the
// remaining "x" then makes it the later one.
TEST(DriveTable, NaturalOrderComparesDigitRunsAsNumbers) {
    const std::vector<std::string> sorted = {"loop2", "loop10", "nvme0n1p1", "nvme0n1p2", "nvme0n1p10",
                                             "nvme1n1p1", "sda",  "sda1",      "sda01x",    "sda2",
                                             "sda10",     "sdaa", "sdb"};
    for (std::size_t i = 0; i < sorted.size(); ++i)
        for (std::size_t j = 0; j < sorted.size(); ++j)
            EXPECT_EQ(os::DriveTable::NaturalLess(sorted[i], sorted[j]), i < j)
                << sorted[i] << " " << sorted[j];
}

class DriveTableImages : public testing::Test {
protected:
    static void SetUpTestSuite() { images_ = &os::test::TestImages::Shared(); }
    void SetUp() override {
        // A skip in `SetUp` keeps the test body from running, so the bodies can use the images
        // without asking again.
        if (!images_->Available()) GTEST_SKIP() << "sfdisk or mkntfs missing";
    }

    // Reads the OEM id through the letter's device.
    static std::string OemId(const os::DriveTable& table, char letter, std::uint64_t* size) {
        // A failure is returned as text, which can't equal an OEM id, so the reason shows up in
        // the failed comparison. `size` is set only on success. The id is the eight bytes from
        // offset 3 of the boot sector.
        int error = -1;
        auto device = table.OpenDevice(letter, &error);
        if (!device) return "open failed: " + std::to_string(error);
        char sector[512];
        if (!device->ReadAt(0, sector, sizeof sector)) return "read failed";
        *size = device->Size();
        return std::string(sector + 3, 8);
    }

    static const os::test::TestImages* images_;
};
const os::test::TestImages* DriveTableImages::images_ = nullptr;

// The single disk takes C, then the plain volume gives one entry, the MBR image three and the GPT
// image two, which fills D to I.
TEST_F(DriveTableImages, AddsOneEntryPerNtfsPartitionAfterTheDevices) {
    FakeSysfs sys;
    sys.Add("sda", "", {{"size", "1000"}});
    os::DriveTable table;
    ASSERT_EQ(table.AddBlockDevices(sys.Root(), "/dev"), 1u);
    int error = -1;
    ASSERT_TRUE(table.AddImage(images_->Volume(), &error)) << error;
    ASSERT_TRUE(table.AddImage(images_->Mbr(), &error)) << error;
    ASSERT_TRUE(table.AddImage(images_->Gpt(), &error)) << error;

    const std::uint64_t volume = os::test::TestImages::kVolumeSectors * 512;
    const struct {
        char letter;
        std::string source;
        int partition;
        std::uint64_t offset;
        std::string description;
    } expected[] = {
        {'D', images_->Volume(), 0, 0, images_->Volume()},
        {'E', images_->Mbr(), 1, 2048 * 512, images_->Mbr() + ", partition 1"},
        {'F', images_->Mbr(), 3, 12288 * 512, images_->Mbr() + ", partition 3"},
        {'G', images_->Mbr(), 5, 22528 * 512, images_->Mbr() + ", partition 5"},
        {'H', images_->Gpt(), 1, 2048 * 512, images_->Gpt() + ", partition 1"},
        {'I', images_->Gpt(), 2, 8192 * 512, images_->Gpt() + ", partition 2"},
    };
    ASSERT_EQ(table.Entries().size(), 1 + std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        // Entry 0 is the disk from the fake sysfs, hence the shift by one.
        const os::DriveEntry& got = table.Entries()[i + 1];
        EXPECT_EQ(got.letter, expected[i].letter);
        EXPECT_EQ(got.source, expected[i].source);
        EXPECT_EQ(got.partition, expected[i].partition);
        EXPECT_EQ(got.offset, expected[i].offset);
        EXPECT_EQ(got.length, volume);
        EXPECT_EQ(got.description, expected[i].description);
        EXPECT_EQ(got.kind, os::DriveEntry::kFixed);
        EXPECT_TRUE(got.image);
        EXPECT_EQ(got.deviceNumber, 0u);
        std::uint64_t size = 0;
        // The read is at offset 0 of the letter's device, so it finds the boot sector only if the
        // device adds the entry's offset, 1048576 bytes for E. The size must likewise be the
        // partition's and not the whole image's.
        EXPECT_EQ(OemId(table, got.letter, &size), "NTFS    ") << got.letter;
        EXPECT_EQ(size, volume) << got.letter;
    }
}

// 8192 zero bytes hold neither a partition table nor a boot sector, and the file is still accepted
// whole under C.
TEST_F(DriveTableImages, AnUnpartitionedImageIsOneVolumeWhateverItHolds) {
    images_->Dir().Write("zeros.img", std::string(8192, '\0'));
    os::DriveTable table;
    int error = -1;
    ASSERT_TRUE(table.AddImage(images_->Dir() / "zeros.img", &error)) << error;
    ASSERT_EQ(table.Entries().size(), 1u);
    EXPECT_EQ(table.Entries()[0].letter, 'C');
    EXPECT_EQ(table.Entries()[0].length, 8192u);
}

TEST_F(DriveTableImages, RefusesSourcesWithoutAVolume) {
    os::DriveTable table;
    int error = 0;
    EXPECT_FALSE(table.AddImage(images_->NoNtfs(), &error));
    EXPECT_EQ(error, EMEDIUMTYPE);
    EXPECT_FALSE(table.AddImage(images_->Dir() / "missing.img", &error));
    EXPECT_EQ(error, ENOENT);
    // For a directory only the refusal is checked, not the error code.
    EXPECT_FALSE(table.AddImage(images_->Dir().Path().string(), &error));
    EXPECT_TRUE(table.Entries().empty());
    // With nothing added, C belongs to no entry, and opening it reports ENOENT just as a missing
    // image does.
    EXPECT_FALSE(table.OpenDevice('C', &error));
    EXPECT_EQ(error, ENOENT);
}

}  // namespace
