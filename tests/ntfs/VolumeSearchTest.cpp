#include "TestVolume.h"
#include "ntfs/VolumeSearch.h"
#include "os/MemoryDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ntfs::test {
namespace {

// How a crafted volume is damaged before it is put on the disk.
enum class Damage {
    None,
    PrimaryGone,      // its first sector zeroed; its backup boot sector stays
    BothBootsGone,    // its first and last sectors zeroed
    RecordZero,       // $MFT's record 0 zeroed
    MirrorDiffers,    // $MFTMirr's record 0 holds other attributes
    BackupElsewhere,  // the backup boot sector places $MFT elsewhere
};

// A crafted volume of `clusters` clusters of 512 bytes with a backup boot sector in its last
// sector and record 0's copy in $MFTMirr (written with another update sequence number, as a
// later write would), damaged as asked.
Bytes Volume(Damage damage, std::uint64_t clusters = 96) {
    Geometry g;
    g.clusters = clusters;
    TestVolume v(g);
    constexpr std::uint64_t mirrorLcn = 2;
    Record mirror = v.MftRecord(v.MftData());
    mirror.usn = 0x0107;
    if (damage == Damage::MirrorDiffers)
        mirror = v.MftRecord(v.MftData(), {Resident(attr::standardInformation, StandardInfo(9, 9, 9))});
    v.PutRecordAt(v.ClusterOffset(mirrorLcn), mirror);
    Bytes& b = v.bytes();
    Bytes backup(b.begin(), b.begin() + boot::size);
    if (damage == Damage::BackupElsewhere) Put64(backup, boot::mftClusterOffset, g.mftLcn + 8);
    v.Write(b.size() - g.sectorSize, backup);
    if (damage == Damage::PrimaryGone || damage == Damage::BothBootsGone) v.Write(0, Bytes(boot::size, 0));
    if (damage == Damage::BothBootsGone) v.Write(b.size() - g.sectorSize, Bytes(boot::size, 0));
    if (damage == Damage::RecordZero) v.Write(v.RecordOffset(0), Bytes(g.recordSize, 0));
    return b;
}

void Place(Bytes& disk, std::uint64_t at, const Bytes& volume) {
    ASSERT_LE(at + volume.size(), disk.size());
    std::copy(volume.begin(), volume.end(), disk.begin() + static_cast<std::ptrdiff_t>(at));
}

struct Expected {
    std::uint64_t offset;
    FoundBoot boot;
    std::size_t inside = FoundVolume::noVolume;
};

std::vector<FoundVolume> Search(Bytes disk) {
    os::MemoryDevice device(std::move(disk));
    VolumeSearch search(device);
    EXPECT_TRUE(search.Run());
    EXPECT_EQ(search.LeftOut(), 0u);
    return search.Found();
}

TEST(VolumeSearch, FindsTheVolumesThatCheckOutWhereverTheyStart) {
    constexpr std::uint64_t size = 96 * 512;
    // Sectors, not megabytes: the second start is no multiple of anything but 512.
    constexpr std::uint64_t first = 64 * 512, second = 409 * 512;
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint64_t, Damage>> volumes;
        std::vector<Expected> found;
    };
    const Case cases[] = {
        {"two sound volumes, one at an unaligned sector",
         {{first, Damage::None}, {second, Damage::None}},
         {{first, FoundBoot::Both}, {second, FoundBoot::Both}}},
        {"the first sector gone: found by the backup in the last",
         {{first, Damage::PrimaryGone}, {second, Damage::None}},
         {{first, FoundBoot::Backup}, {second, FoundBoot::Both}}},
        {"both boot sectors gone", {{first, Damage::BothBootsGone}}, {}},
        {"record 0 zeroed", {{first, Damage::RecordZero}, {second, Damage::None}}, {{second, FoundBoot::Both}}},
        {"$MFTMirr says otherwise", {{first, Damage::MirrorDiffers}}, {}},
        {"the backup places another volume", {{second, Damage::BackupElsewhere}}, {}},
        {"a volume at the disk's first byte", {{0, Damage::None}}, {{0, FoundBoot::Both}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes disk(1024 * 512 + size, 0);
        for (const auto& [at, damage] : c.volumes) Place(disk, at, Volume(damage));
        const std::vector<FoundVolume> found = Search(disk);
        ASSERT_EQ(found.size(), c.found.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].offset, c.found[i].offset);
            EXPECT_EQ(found[i].length, size);
            EXPECT_EQ(found[i].boot, c.found[i].boot);
            EXPECT_EQ(found[i].backupOffset, c.found[i].offset + size - 512);
            EXPECT_EQ(found[i].inside, FoundVolume::noVolume);
            EXPECT_EQ(found[i].geometry.mftOffset, 4u * 512);
        }
    }
}

TEST(VolumeSearch, NamesAVolumeInsideAnother) {
    // A small volume stored in a larger one's data clusters, as a disk image kept on it would be,
    // and one that starts inside it but runs past its end.
    Bytes disk(1024 * 512, 0);
    Place(disk, 0, Volume(Damage::None, 512));
    Place(disk, 100 * 512, Volume(Damage::None));
    Place(disk, 480 * 512, Volume(Damage::PrimaryGone));
    const std::vector<FoundVolume> found = Search(disk);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].length, 512u * 512);
    EXPECT_EQ(found[0].inside, FoundVolume::noVolume);
    EXPECT_EQ(found[1].offset, 100u * 512);
    EXPECT_EQ(found[1].inside, 0u);
    EXPECT_TRUE(found[1].contained);
    EXPECT_EQ(found[2].offset, 480u * 512);
    EXPECT_EQ(found[2].boot, FoundBoot::Backup);
    EXPECT_EQ(found[2].inside, 0u);
    EXPECT_FALSE(found[2].contained);
}

TEST(VolumeSearch, ADiskOfFakeBootSectorsListsAtMostItsBound) {
    // Every sector a boot sector whose $MFT, wherever it starts, is the one sound record at the
    // disk's end, and whose volume runs past the disk (no backup to look for): each checks out.
    constexpr std::size_t fakes = VolumeSearch::kMaxFound + 300;
    Bytes disk((fakes + 2) * 512, 0);
    const std::uint64_t recordAt = fakes * 512;
    const Bytes record = TestVolume().MftRecord(TestVolume().MftData()).Build(1024);
    std::copy(record.begin(), record.end(), disk.begin() + static_cast<std::ptrdiff_t>(recordAt));
    for (std::size_t i = 0; i < fakes; ++i) {
        Geometry g;
        g.mftLcn = fakes - i;
        g.clusters = 1u << 30;
        Bytes boot = BootSector(g);
        Put64(boot, boot::mirrorClusterOffset, 0);
        std::copy(boot.begin(), boot.end(), disk.begin() + static_cast<std::ptrdiff_t>(i * 512));
    }
    os::MemoryDevice device(std::move(disk));
    VolumeSearch search(device);
    std::uint64_t told = 0;
    ASSERT_TRUE(search.Run([&told](std::uint64_t done) {
        told = done;
        return true;
    }));
    EXPECT_EQ(told, device.Size());
    EXPECT_EQ(search.Found().size(), VolumeSearch::kMaxFound);
    EXPECT_EQ(search.LeftOut(), fakes - VolumeSearch::kMaxFound);
    for (std::size_t i = 1; i < search.Found().size(); ++i)
        EXPECT_LT(search.Found()[i - 1].offset, search.Found()[i].offset);
}

TEST(VolumeSearch, StopsWhenTold) {
    Bytes disk(3 * VolumeSearch::kPieceBytes, 0);
    Place(disk, 0, Volume(Damage::None));
    Place(disk, 2 * VolumeSearch::kPieceBytes + 512, Volume(Damage::None));
    os::MemoryDevice device(std::move(disk));
    VolumeSearch search(device);
    EXPECT_FALSE(search.Run([](std::uint64_t done) { return done < VolumeSearch::kPieceBytes; }));
    ASSERT_EQ(search.Found().size(), 1u);
    EXPECT_EQ(search.Found()[0].offset, 0u);
}

}  // namespace
}  // namespace ntfs::test
