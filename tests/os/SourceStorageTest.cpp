/*
 * Checks which file systems and block devices count as lying on a scanned source, using an
 * imitation sysfs tree and mount table in a scratch directory. The fixture builds both before each
 * test, and Holds runs one query against them: a source path on one side, the device number of a
 * folder's file system on the other. Queries that start from a device node need mknod to have
 * worked, so those tests skip themselves otherwise, while the image test runs without that check.
 * The last test adds more device mapper volumes before it asks.
 */
#include "os/SourceStorage.h"

#include "ScratchDir.h"
#include "os/linux/SourceStorageFound.h"
#include "os/linux/Sysfs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace {

// A fake sysfs and mount table: disk vdz (259:70) with partitions vdz1 and vdz2, a device
// mapper volume over vdz1, loop3 backed by the image (with a partition), loop4 backed by
// another file, and three FUSE mounts.
class SourceStorageTest : public testing::Test {
protected:
    // Folders come before the files and links put in them, because ScratchDir::Write creates no
    // directories and reports no failure: a backing_file written too early would simply be absent.
    void SetUp() override {
        image = dir / "my disk.img";
        dir.Write("my disk.img", "NTFS");
        dir.Write("other.img", "NTFS");
        Device("block/vdz", "259:70");
        Device("block/vdz/vdz1", "259:71", true);
        Device("block/vdz/vdz2", "259:72", true);
        Device("block/dm-0", "253:0");
        fs::create_directories(dir.Path() / "sys/block/dm-0/slaves");
        // The target is relative to the slaves folder: two levels up from sys/block/dm-0/slaves is
        // sys/block, so the link ends at sys/block/vdz/vdz1.
        fs::create_directory_symlink("../../vdz/vdz1", dir.Path() / "sys/block/dm-0/slaves/vdz1");
        Device("block/loop3", "7:3");
        fs::create_directories(dir.Path() / "sys/block/loop3/loop");
        fs::create_directories(dir.Path() / "sys/block/loop4/loop");
        dir.Write("sys/block/loop3/loop/backing_file", image + "\n");
        Device("block/loop3/loop3p1", "259:80", true);
        Device("block/loop4", "7:4");
        // Written without the newline that loop3's backing_file ends with, so a path is read in
        // both forms.
        dir.Write("sys/block/loop4/loop/backing_file", dir / "other.img");
        // Device nodes need root; without them the block-device cases are skipped.
        nodes = ::mknod((dir / "vdz1").c_str(), S_IFBLK | 0600, makedev(259, 71)) == 0 &&
                ::mknod((dir / "vdz").c_str(), S_IFBLK | 0600, makedev(259, 70)) == 0 &&
                ::mknod((dir / "loop3").c_str(), S_IFBLK | 0600, makedev(7, 3)) == 0;
        dir.Write("mountinfo",
                  "21 1 254:1 / / rw - ext4 /dev/vda rw\n"
                  "60 21 0:77 / /mnt/a rw,nosuid - fuse /tmp/x/my\\040disk.img rw\n"
                  "61 21 0:78 / /mnt/b rw,nosuid shared:5 - fuse " + dir / "other.img" + " rw\n"
                  "62 21 0:79 / /mnt/c rw - fuseblk " + dir / "loop3" + " rw\n");
        // The mount table names the image by its escaped path.
        std::string table = dir.Read("mountinfo");
        // 21 is the length of the placeholder, with \040 counted as four characters. The text here
        // must match the one in the table above: if it is not found, replace throws and the test
        // fails in SetUp.
        table.replace(table.find("/tmp/x/my\\040disk.img"), 21, (dir / "my\\040disk.img"));
        dir.Write("mountinfo", table);
    }

    // Adds one device to the tree: its folder, its dev file and, for a partition, the partition
    // file. The link sys/dev/block/259:71 -> ../../block/vdz/vdz1 lets a device be found by number
    // alone. Each number may be used once per test, since creating a link that exists throws.
    void Device(const std::string& path, const std::string& number, bool partition = false) {
        fs::create_directories(dir.Path() / "sys" / path);
        dir.Write("sys/" + path + "/dev", number + "\n");
        if (partition) dir.Write("sys/" + path + "/partition", "1\n");
        fs::create_directories(dir.Path() / "sys/dev/block");
        fs::create_directory_symlink(fs::path("../..") / path, dir.Path() / "sys/dev/block" / number);
    }

    // Builds a new Found for each call, so devices a test adds after SetUp are seen. Nothing
    // creates proc or dev in the scratch directory; those roots only keep lookups away from the
    // real system.
    bool Holds(const std::string& source, const char* folderDevice) {
        const os::SystemRoots roots{dir / "sys", dir / "mountinfo", dir / "proc", dir / "dev"};
        return os::SourceStorage(std::make_shared<const os::SourceStorage::Found>(source, roots))
            .Holds(os::Sysfs::ParseDeviceNumber(folderDevice));
    }

    os::test::ScratchDir dir;
    std::string image;
    // True only when all three mknod calls succeeded; the chain stops at the first failure.
    bool nodes = false;
};

TEST_F(SourceStorageTest, AnImageHoldsItsLoopDevicesAndItsMounts) {
    const struct {
        const char* folder;
        bool holds;
        const char* what;
    } cases[] = {
        {"7:3", true, "the loop device backed by the image"},
        {"259:80", true, "a partition of that loop device"},
        {"7:4", false, "a loop device backed by another file"},
        {"0:77", true, "a FUSE mount whose source is the image (escaped in the table)"},
        {"0:78", false, "a FUSE mount of another image"},
        {"0:79", true, "a mount of the image's loop device"},
        {"254:1", false, "the file system the image lies on"},
    };
    for (const auto& c : cases) EXPECT_EQ(Holds(image, c.folder), c.holds) << c.what;
    EXPECT_FALSE(Holds(dir / "missing.img", "7:3")) << "a source that is not there holds nothing";
}

TEST_F(SourceStorageTest, ADeviceHoldsItsPartitionsItsDiskAndWhatIsBuiltOnThem) {
    if (!nodes) GTEST_SKIP() << "mknod needs root";
    const struct {
        const char* source;
        const char* folder;
        bool holds;
        const char* what;
    } cases[] = {
        {"vdz1", "259:71", true, "the partition itself"},
        {"vdz1", "259:70", true, "its whole disk"},
        {"vdz1", "259:72", false, "another partition of the same disk"},
        {"vdz1", "253:0", true, "a device mapper volume over it"},
        {"vdz1", "8:0", false, "another disk"},
        {"vdz", "259:72", true, "a partition of the scanned disk"},
        {"vdz", "253:0", true, "a volume over a partition of the scanned disk"},
        {"loop3", "0:79", true, "a FUSE mount (fuseblk) of the device"},
        {"loop3", "0:77", true, "a FUSE mount of the image behind the device"},
        {"loop3", "0:78", false, "a FUSE mount of another image"},
    };
    // Going up from a partition reaches its disk but not its siblings: vdz1 holds 259:70 and not
    // 259:72. Starting from the disk covers its partitions and what is built on them, hence 253:0
    // for vdz.
    for (const auto& c : cases) EXPECT_EQ(Holds(dir / c.source, c.folder), c.holds) << c.source << ": " << c.what;
}

// Device mapper volumes listed as each other's slaves: dm-1 and dm-2 in a ring, and dm-10 on
// dm-11 on ... dm-49, over vdz1: deeper than any real stack.
TEST_F(SourceStorageTest, ChainsThatLoopEndAndChainsTooDeepAreRefused) {
    if (!nodes) GTEST_SKIP() << "mknod needs root";
    // Makes volume `upper` lie on volume `lower`, in the same link form that SetUp uses for dm-0.
    auto slave = [&](int upper, int lower) {
        const std::string from = "sys/block/dm-" + std::to_string(upper) + "/slaves";
        fs::create_directories(dir.Path() / from);
        fs::create_directory_symlink("../../dm-" + std::to_string(lower),
                                     dir.Path() / from / ("dm-" + std::to_string(lower)));
    };
    for (int n : {1, 2}) Device("block/dm-" + std::to_string(n), "253:" + std::to_string(n));
    slave(1, 2);
    slave(2, 1);
    for (int n = 10; n < 50; ++n) Device("block/dm-" + std::to_string(n), "253:" + std::to_string(n));
    // Stops at 48 because each step links n to n + 1, and dm-49 is the last volume made.
    for (int n = 10; n < 49; ++n) slave(n, n + 1);
    fs::create_directories(dir.Path() / "sys/block/dm-49/slaves");
    // The chain ends on vdz2, so no volume in it really lies on vdz1. The true answer for 253:10
    // below therefore comes from the depth limit alone, while 253:45 reaches vdz2 in a few steps
    // and gets a real no.
    fs::create_directory_symlink("../../vdz/vdz2", dir.Path() / "sys/block/dm-49/slaves/vdz2");
    EXPECT_FALSE(Holds(dir / "vdz1", "253:1")) << "a ring of devices ends";
    EXPECT_TRUE(Holds(dir / "vdz1", "253:10")) << "a chain too deep to follow is refused";
    EXPECT_FALSE(Holds(dir / "vdz1", "253:45")) << "the end of that chain is followed whole";
}

}  // namespace
