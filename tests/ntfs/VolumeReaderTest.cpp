#include "Readers.h"
#include "ntfs/NonResidentAttribute.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ntfs::test {
namespace {

// A record that only says which copy it is, by its name.
Record Marked(std::u16string_view name) { return Record{}.Add(Resident(attr::fileName, FileName(name))); }

std::u16string NameOf(VolumeReader& volume, RecordNumber n) {
    MftRecord r(volume);
    if (!r.Load(n) || !r.ParseAttributes()) return u"(none)";
    return FileNameOf(r);
}

TEST(VolumeReader, OpensACraftedVolume) {
    TestVolume v;
    auto volume = Open(v);
    EXPECT_EQ(volume->status, VolumeStatus::Ready);
    EXPECT_TRUE(volume->valid);
    EXPECT_EQ(volume->ntfsVersion, 0x0301);
    EXPECT_EQ(volume->sectorSize, 512);
    EXPECT_EQ(volume->clusterSize, 512u);
    EXPECT_EQ(volume->fileRecordSize, 1024u);
    EXPECT_EQ(volume->indexBlockSize, 4096u);
    EXPECT_EQ(volume->mftOffset, 4u * 512);
    ASSERT_NE(volume->mftRecord, nullptr);
    ASSERT_NE(volume->mftData, nullptr);
    EXPECT_EQ(volume->RecordCount(), 24u);
    EXPECT_NE(volume->Device(), nullptr);
}

// One flipped bit in $MFT's size must not make a scan walk 10^12 records that are not there.
TEST(VolumeReader, RecordCountIsBoundedByTheRunsAndTheVolume) {
    struct Case {
        const char* what;
        std::uint64_t realSize;
        std::uint64_t mftClusters;  // mapped by the run; the volume has 96 clusters
        std::uint64_t records;
    };
    const Case cases[] = {
        {"sound", 24 * 1024, 48, 24},
        {"size of 2^50", std::uint64_t{1} << 50, 48, 24},
        {"size past the volume, runs too", std::uint64_t{1} << 50, 200, 96 * 512 / 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestVolume v;
        v.PutRecord(0, v.MftRecord(NonResident({.runList = RunList({{c.mftClusters, 4}}),
                                                .lastVcn = c.mftClusters - 1,
                                                .allocatedSize = c.mftClusters * 512,
                                                .realSize = c.realSize})));
        auto volume = Open(v);
        ASSERT_NE(volume->mftData, nullptr);
        EXPECT_EQ(volume->RecordCount(), c.records);
    }
}

struct RefusedCase {
    const char* what;
    void (*spoil)(Bytes&);
    VolumeStatus status;
};

TEST(VolumeReader, RefusesSourcesThatAreNotUsableNtfs) {
    const RefusedCase cases[] = {
        {"OEM id NTFS and NULs", [](Bytes& b) { std::memcpy(b.data() + 3, "NTFS\0\0\0\0", 8); }, VolumeStatus::NotNtfs},
        {"a FAT boot sector", [](Bytes& b) { std::memcpy(b.data() + 3, "MSDOS5.0", 8); }, VolumeStatus::NotNtfs},
        {"lower-case OEM id", [](Bytes& b) { std::memcpy(b.data() + 3, "ntfs    ", 8); }, VolumeStatus::NotNtfs},
        {"a BitLocker volume", [](Bytes& b) { std::memcpy(b.data() + 3, "-FVE-FS-", 8); }, VolumeStatus::BitLocker},
        {"almost BitLocker's OEM id", [](Bytes& b) { std::memcpy(b.data() + 3, "-FVE-FS ", 8); }, VolumeStatus::NotNtfs},
        {"a LUKS container", [](Bytes& b) { std::memcpy(b.data(), "LUKS\xba\xbe", 6); }, VolumeStatus::Luks},
        {"shorter than a boot sector", [](Bytes& b) { b.resize(511); }, VolumeStatus::ShortBootSector},
        {"empty", [](Bytes& b) { b.clear(); }, VolumeStatus::ShortBootSector},
        {"sector size 1000", [](Bytes& b) { Put16(b, boot::bytesPerSectorOffset, 1000); }, VolumeStatus::BadGeometry},
        {"zero sectors per cluster", [](Bytes& b) { b[boot::sectorsPerClusterOffset] = 0; }, VolumeStatus::BadGeometry},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestVolume v;
        c.spoil(v.bytes());
        auto volume = Open(v.bytes());
        EXPECT_EQ(volume->status, c.status);
        EXPECT_FALSE(volume->valid);
        EXPECT_EQ(volume->Device(), nullptr);  // a refused source is let go at once
        EXPECT_EQ(volume->mftData, nullptr);
        EXPECT_EQ(volume->RecordCount(), 0u);
        EXPECT_EQ(volume->ReadRawRecord(0), nullptr);
    }
    VolumeReader none(nullptr);
    EXPECT_EQ(none.status, VolumeStatus::NotNtfs);
    EXPECT_FALSE(none.valid);
}

TEST(VolumeReader, NeedsVersionInformationInRecordThree) {
    const std::pair<const char*, Record> cases[] = {
        {"no $VOLUME_INFORMATION", Record{}.Add(Resident(attr::volumeName, Utf16Bytes(u"Label")))},
        {"value too short for the version",
         Record{}.Add(Resident(attr::volumeInformation, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 3}))},
    };
    for (const auto& [what, record3] : cases) {
        SCOPED_TRACE(what);
        TestVolume v;
        v.PutRecord(3, record3);
        auto volume = Open(v);
        EXPECT_EQ(volume->status, VolumeStatus::NoVolumeInformation);
        EXPECT_FALSE(volume->valid);
        EXPECT_EQ(volume->ntfsVersion, 0);
        EXPECT_EQ(volume->mftRecord, nullptr);
        EXPECT_EQ(volume->mftData, nullptr);
        EXPECT_NE(volume->Device(), nullptr);
    }
    TestVolume torn;
    torn.bytes()[torn.RecordOffset(3) + 510] ^= 1;  // sector 0's check word
    EXPECT_EQ(Open(torn)->status, VolumeStatus::NoVolumeInformation);
}

TEST(VolumeReader, WithoutMftDataRecordsAreReadWhereTheMftStarts) {
    const std::pair<const char*, Record> cases[] = {
        {"record 0 without $DATA", Record{}.Add(Resident(attr::fileName, FileName(u"$MFT")))},
        {"record 0 not a file record", Record{}},  // signature spoilt below
    };
    for (const auto& [what, record0] : cases) {
        SCOPED_TRACE(what);
        TestVolume v;
        v.PutRecord(0, record0);
        if (record0.attributes.empty()) v.bytes()[v.RecordOffset(0)] = 'X';
        v.PutRecord(20, Marked(u"direct-20"));
        auto volume = Open(v);
        EXPECT_EQ(volume->status, VolumeStatus::NoMftData);
        EXPECT_TRUE(volume->valid);
        EXPECT_EQ(volume->mftRecord, nullptr);
        EXPECT_EQ(volume->mftData, nullptr);
        EXPECT_EQ(volume->RecordCount(), 0u);
        EXPECT_EQ(NameOf(*volume, 20), u"direct-20");
    }
}

// $MFT's runs place records 0..15 at LCN 200 and 16..23 at LCN 300, away from the MFT area
// at LCN 4 where the boot sector points; each place holds a differently named copy.
TEST(VolumeReader, LowRecordsAreReadDirectlyAndTheOthersThroughMftRuns) {
    Geometry g;
    g.clusters = 400;
    TestVolume v(g);
    const Bytes data = NonResident({.runList = RunList({{32, 200}, {16, 300}}), .lastVcn = 47, .realSize = 24 * 1024});
    v.PutRecord(0, v.MftRecord(data));
    v.PutRecordAt(v.ClusterOffset(200), v.MftRecord(data));
    for (RecordNumber n : {7, 15, 16, 23}) {
        const std::u16string number(1, static_cast<char16_t>(u'A' + n));
        v.PutRecord(n, Marked(u"direct-" + number));
        const std::uint64_t lcn = n < 16 ? 200 + 2 * n : 300 + 2 * (n - 16);
        v.PutRecordAt(v.ClusterOffset(lcn), Marked(u"runs-" + number));
    }
    auto volume = Open(v);
    ASSERT_EQ(volume->status, VolumeStatus::Ready);
    EXPECT_EQ(NameOf(*volume, 7), u"direct-H");
    EXPECT_EQ(NameOf(*volume, 15), u"direct-P");
    EXPECT_EQ(NameOf(*volume, 16), u"runs-Q");
    EXPECT_EQ(NameOf(*volume, 23), u"runs-X");
    EXPECT_EQ(volume->ReadRawRecord(24), nullptr);  // past $MFT's size
    EXPECT_EQ(volume->ReadRawRecord(RecordNumber{1} << 32 | 3), nullptr);
    EXPECT_EQ(volume->ReadRawRecord(~RecordNumber{0}), nullptr);
}

TEST(VolumeReader, RawRecordsAreAsStored) {
    TestVolume v;
    auto volume = Open(v);
    auto raw = volume->ReadRawRecord(3);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(0, std::memcmp(raw.get(), v.bytes().data() + v.RecordOffset(3), 1024));  // fixups not applied
}

// The third fragment of $MFT is mapped from extension record 18, which lies in the second
// fragment: it can be found only through record 0's own runs.
TEST(VolumeReader, FindsMftExtensionRecordsThroughItsFirstRuns) {
    const auto samples = SampleVolumes();
    const Bytes* fragmented = nullptr;
    for (const auto& [name, bytes] : samples)
        if (name == "fragmented-mft") fragmented = &bytes;
    ASSERT_NE(fragmented, nullptr);
    auto volume = Open(*fragmented);
    ASSERT_EQ(volume->status, VolumeStatus::Ready);
    EXPECT_EQ(volume->RecordCount(), 32u);
    EXPECT_EQ(NameOf(*volume, 16), u"sixteen.txt");
    EXPECT_EQ(NameOf(*volume, 25), u"far.txt");
    auto* data = dynamic_cast<NonResidentAttribute*>(volume->mftData);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->EndVcn(), 64u);
}

}  // namespace
}  // namespace ntfs::test
