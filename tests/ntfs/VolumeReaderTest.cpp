#include "Readers.h"
#include "ntfs/NonResidentAttribute.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ntfs::test {
namespace {

// A record that only says which copy it is, by its name.
Record Marked(std::u16string_view name) { return Record{}.Add(Resident(attr::fileName, FileName(name))); }

// Returns a fixed text when the record cannot be loaded or parsed, so a failed read shows up as a
// wrong name in the comparison.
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
    // A record takes two clusters, so 48 clusters hold 24 records. In the last case the run claims
    // 200 clusters, room for 100 records, but the volume ends after 96 * 512 = 49152 bytes, so the
    // count is held to 48.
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
    // The nine-byte value ends with the major version at offset 8, so the minor version at offset
    // 9 is absent, and half a version counts as none.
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
        // Unlike a refused boot sector, this failure keeps the device.
        EXPECT_NE(volume->Device(), nullptr);
    }
    TestVolume torn;
    // The flipped bit makes the sector's end differ from the update sequence number, so the record
    // is rejected although its version bytes are intact.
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
        // Has to follow PutRecord, which would write the signature afresh. The first byte is not
        // part of a check word, so the signature alone is wrong.
        if (record0.attributes.empty()) v.bytes()[v.RecordOffset(0)] = 'X';
        v.PutRecord(20, Marked(u"direct-20"));
        auto volume = Open(v);
        EXPECT_EQ(volume->status, VolumeStatus::NoMftData);
        EXPECT_TRUE(volume->valid);
        EXPECT_EQ(volume->mftRecord, nullptr);
        EXPECT_EQ(volume->mftData, nullptr);
        EXPECT_EQ(volume->RecordCount(), 0u);
        // Record 20 is found at 2048 + 20 * 1024 = 22528 even though the record count is 0.
        EXPECT_EQ(NameOf(*volume, 20), u"direct-20");
    }
}

// $MFT's runs place records 0..15 at LCN 200 and 16..23 at LCN 300, away from the MFT area
// at LCN 4 where the boot sector points; each place holds a differently named copy.
TEST(VolumeReader, LowRecordsAreReadDirectlyAndTheOthersThroughMftRuns) {
    Geometry g;
    // The second run reaches LCN 315, beyond the default 96 clusters.
    g.clusters = 400;
    TestVolume v(g);
    // At two clusters per record, the first run holds 16 records and the second 8, which makes
    // VCNs 0 to 47.
    const Bytes data = NonResident({.runList = RunList({{32, 200}, {16, 300}}), .lastVcn = 47, .realSize = 24 * 1024});
    v.PutRecord(0, v.MftRecord(data));
    // Both places hold the same record 0, so the runs come out alike whichever copy is read.
    v.PutRecordAt(v.ClusterOffset(200), v.MftRecord(data));
    for (RecordNumber n : {7, 15, 16, 23}) {
        const std::u16string number(1, static_cast<char16_t>(u'A' + n));
        v.PutRecord(n, Marked(u"direct-" + number));
        // Record 15 goes to LCN 230, and record 23 to 300 + 2 * 7 = 314.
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
    // The low 32 bits are 3, so a number cut to 32 bits would wrongly find record 3.
    EXPECT_EQ(volume->ReadRawRecord(RecordNumber{1} << 32 | 3), nullptr);
    // Multiplying this number by the record size would overflow 64 bits.
    EXPECT_EQ(volume->ReadRawRecord(~RecordNumber{0}), nullptr);
}

TEST(VolumeReader, RawRecordsAreAsStored) {
    TestVolume v;
    auto volume = Open(v);
    // The crafted record has the update sequence number at offsets 510 and 1022; undoing the
    // protection would put the saved words back there.
    auto raw = volume->ReadRawRecord(3);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(0, std::memcmp(raw.get(), v.bytes().data() + v.RecordOffset(3), 1024));  // fixups not applied
}

// The third fragment of $MFT is mapped from extension record 18, which lies in the second
// fragment: it can be found only through record 0's own runs.
TEST(VolumeReader, FindsMftExtensionRecordsThroughItsFirstRuns) {
    const auto samples = SampleVolumes();
    // Points into samples, so the loop binds its elements by reference and samples has to stay
    // alive until Open.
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
    // 32 records at two clusters each need VCNs 0 to 63, so this end is reached only once the
    // extension record's runs are joined on.
    EXPECT_EQ(data->EndVcn(), 64u);
}


namespace damaged {

// A volume of `g` whose last sector (of its own sector size) holds a copy of its boot sector, as
// NTFS keeps one; `extra` bytes follow that sector on the device.
TestVolume WithBackup(Geometry g, std::size_t extra = 0) {
    TestVolume v(g);
    v.bytes().resize(v.bytes().size() + extra);
    const Bytes boot = BootSector(g);
    std::copy(boot.begin(), boot.end(), v.bytes().end() - static_cast<std::ptrdiff_t>(extra + g.sectorSize));
    return v;
}

const Geometry kSectors4k{.sectorSize = 4096, .clusterSize = 4096, .recordSize = 4096, .indexBlockSize = 4096,
                          .mftLcn = 4, .mftRecords = 24, .clusters = 40};

}  // namespace damaged

// The primary gone or refused, the volume opens with the backup in its last sector, for the sector
// size that copy states and only there.
TEST(VolumeReader, ReadsTheBackupBootSectorWhenThePrimaryIsNotUsable) {
    using damaged::WithBackup;
    struct Case {
        const char* what;
        TestVolume volume;
        std::size_t zeroed;             // bytes of the primary zeroed
        std::uint16_t primarySector;    // written into the primary when not 0
        VolumeStatus status;            // of the volume
        VolumeStatus primary;           // why the primary was refused
        std::uint64_t backupFromEnd;    // where the backup lies, from the end; 0: not used
    };
    const Geometry g512;
    Case cases[] = {
        {"512-byte sectors, primary zeroed", WithBackup(g512), 512, 0, VolumeStatus::Ready, VolumeStatus::NotNtfs, 512},
        {"4096-byte sectors, primary zeroed", WithBackup(damaged::kSectors4k), 4096, 0, VolumeStatus::Ready,
         VolumeStatus::NotNtfs, 4096},
        {"4096-byte sectors, the device 1000 bytes longer", WithBackup(damaged::kSectors4k, 1000), 4096, 0,
         VolumeStatus::Ready, VolumeStatus::NotNtfs, 4096 + 1000},
        {"primary with a sector size of 1000", WithBackup(g512), 0, 1000, VolumeStatus::Ready,
         VolumeStatus::BadGeometry, 512},
        {"no backup", TestVolume(g512), 512, 0, VolumeStatus::NotNtfs, VolumeStatus::Ready, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes& b = c.volume.bytes();
        std::fill_n(b.begin(), c.zeroed, 0);
        if (c.primarySector) Put16(b, boot::bytesPerSectorOffset, c.primarySector);
        auto volume = Open(c.volume);
        EXPECT_EQ(volume->status, c.status);
        if (c.backupFromEnd == 0) {
            EXPECT_EQ(volume->bootCopy, BootCopy::Primary);
            continue;
        }
        EXPECT_EQ(volume->bootCopy, BootCopy::Backup);
        EXPECT_EQ(volume->primaryStatus, c.primary);
        EXPECT_EQ(volume->bootOffset, b.size() - c.backupFromEnd);
        EXPECT_EQ(volume->sectorSize, c.volume.geometry().sectorSize);
        EXPECT_EQ(volume->mftOffset, c.volume.MftOffset());
        EXPECT_EQ(volume->RecordCount(), 24u);
        EXPECT_EQ(NameOf(*volume, 0), u"$MFT");
    }
}

// A copy that states 512-byte sectors but lies at the start of the last 4096 bytes is not where
// its volume keeps its backup: nothing else on a disk gets taken for one.
TEST(VolumeReader, BackupMustLieInTheLastSectorOfItsOwnSize) {
    TestVolume v(Geometry{});
    v.bytes().resize(v.bytes().size() + 4096 - v.bytes().size() % 4096);
    const Bytes boot = BootSector(v.geometry());
    std::copy(boot.begin(), boot.end(), v.bytes().end() - 4096);
    std::fill_n(v.bytes().begin(), 512, 0);
    auto volume = Open(v);
    EXPECT_EQ(volume->status, VolumeStatus::NotNtfs);
    EXPECT_FALSE(volume->ReadBackupBoot().ok);
}

// Both copies valid but different: the primary is used, and the backup can be read for a report.
TEST(VolumeReader, PrimaryWinsOverABackupThatDiffers) {
    TestVolume v = damaged::WithBackup(Geometry{});
    Put64(v.bytes(), v.bytes().size() - 512 + boot::mftClusterOffset, 60);
    auto volume = Open(v);
    EXPECT_EQ(volume->status, VolumeStatus::Ready);
    EXPECT_EQ(volume->bootCopy, BootCopy::Primary);
    EXPECT_EQ(volume->mftOffset, v.MftOffset());
    std::uint64_t at = 0;
    const BootGeometry backup = volume->ReadBackupBoot(&at);
    ASSERT_TRUE(backup.ok);
    EXPECT_EQ(at, v.bytes().size() - 512);
    EXPECT_EQ(backup.mftOffset, 60u * 512);
    EXPECT_FALSE(SameVolume(volume->ReadPrimaryBoot(), backup));
    Put64(v.bytes(), v.bytes().size() - 512 + boot::mftClusterOffset, v.geometry().mftLcn);
    EXPECT_TRUE(SameVolume(Open(v)->ReadPrimaryBoot(), Open(v)->ReadBackupBoot()));
}

// Records 0 to 3 whose copy in $MFT is zeroed, torn or unreadable are read from $MFTMirr, each
// on its own; a damaged mirror changes nothing.
TEST(VolumeReader, RecordsZeroToThreeFallBackToMftMirrOneByOne) {
    struct Case {
        const char* what;
        RecordNumber record;
        bool tear;           // flip the check word of the second stride rather than zero the record
        bool mirrorDamaged;  // zero the mirror's copy too
        VolumeStatus status;
        RecordFault fault;   // in mirrorReads[record]
    };
    const Case cases[] = {
        {"record 0 zeroed", 0, false, false, VolumeStatus::Ready, RecordFault::Signature},
        {"record 3 torn", 3, true, false, VolumeStatus::Ready, RecordFault::Fixups},
        {"record 1 zeroed, read when asked for", 1, false, false, VolumeStatus::Ready, RecordFault::Signature},
        {"record 0 zeroed in both copies", 0, false, true, VolumeStatus::NoMftData, RecordFault::None},
        {"record 3 torn in $MFT, zeroed in the mirror", 3, true, true, VolumeStatus::NoVolumeInformation,
         RecordFault::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestVolume v;
        v.PutRecord(1, Marked(u"$MFTMirr"));
        v.PutRecord(2, Marked(u"$LogFile"));
        const std::uint64_t mirrorLcn = v.FirstDataLcn();
        Bytes& b = v.bytes();
        Put64(b, boot::mirrorClusterOffset, mirrorLcn);
        const std::uint32_t size = v.geometry().recordSize;
        std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(v.RecordOffset(0)), 4 * size,
                    b.begin() + static_cast<std::ptrdiff_t>(v.ClusterOffset(mirrorLcn)));
        const auto at = static_cast<std::ptrdiff_t>(v.RecordOffset(c.record));
        if (c.tear)
            b[static_cast<std::size_t>(at) + 1022] ^= 0xFF;
        else
            std::fill_n(b.begin() + at, size, 0);
        if (c.mirrorDamaged)
            std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(v.ClusterOffset(mirrorLcn) + c.record * size), size, 0);
        auto volume = Open(v);
        EXPECT_EQ(volume->status, c.status);
        if (c.status != VolumeStatus::Ready) continue;
        if (c.record == 1) {
            EXPECT_EQ(volume->mirrorReads[1], RecordFault::None) << "not read to open the volume";
            EXPECT_EQ(NameOf(*volume, 1), u"$MFTMirr");
        }
        for (RecordNumber n = 0; n < sysrec::mirrored; ++n)
            EXPECT_EQ(volume->mirrorReads[n], n == c.record ? c.fault : RecordFault::None) << "record " << n;
        EXPECT_EQ(volume->ntfsVersion, 0x0301);
        EXPECT_EQ(NameOf(*volume, 2), u"$LogFile");
    }
}

// Only records 0 to 3 have a second copy; a damaged record 4 or 16 stays damaged.
TEST(VolumeReader, MirrorServesOnlyRecordsZeroToThree) {
    TestVolume v;
    const std::uint64_t mirrorLcn = v.FirstDataLcn();
    Put64(v.bytes(), boot::mirrorClusterOffset, mirrorLcn);
    v.PutRecordAt(v.ClusterOffset(mirrorLcn) + 4 * v.geometry().recordSize, Marked(u"not a mirror copy"));
    v.PutRecordAt(v.ClusterOffset(mirrorLcn) + 16 * v.geometry().recordSize, Marked(u"not a mirror copy"));
    auto volume = Open(v);
    EXPECT_EQ(NameOf(*volume, 4), u"(none)");
    EXPECT_EQ(NameOf(*volume, 16), u"(none)");
}

// $MFT's bitmap, from record 0's $BITMAP, says which records are in use; past it, unknown.
TEST(VolumeReader, MftBitmapTellsWhichRecordsAreInUse) {
    TestVolume v;
    v.PutRecord(0, v.MftRecord(v.MftData()).Add(Resident(attr::bitmap, Bytes{0x0F, 0x00, 0x05, 0x80})));
    auto volume = Open(v);
    EXPECT_EQ(volume->MftBitmapUse(0), RecordUse::InUse);
    EXPECT_EQ(volume->MftBitmapUse(4), RecordUse::Free);
    EXPECT_EQ(volume->MftBitmapUse(16), RecordUse::InUse);
    EXPECT_EQ(volume->MftBitmapUse(17), RecordUse::Free);
    EXPECT_EQ(volume->MftBitmapUse(18), RecordUse::InUse);
    EXPECT_EQ(volume->MftBitmapUse(31), RecordUse::InUse);
    EXPECT_EQ(volume->MftBitmapUse(32), RecordUse::Unknown);
    TestVolume without;
    EXPECT_EQ(Open(without)->MftBitmapUse(0), RecordUse::Unknown);
}

// The header checks as the load makes them, without changing the record.
TEST(VolumeReader, CheckRecordHeaderNamesTheFirstFault) {
    const Bytes good = Marked(u"a").Build(1024);
    Bytes zeroed(1024);
    Bytes other = good;
    std::copy_n("BAAD", 4, other.begin());
    Bytes torn = good;
    torn[510] ^= 1;
    Bytes count = good;
    Put16(count, record::updateSequenceCountOffset, 4);
    EXPECT_EQ(CheckRecordHeader(good.data(), good.size()), RecordFault::None);
    EXPECT_EQ(CheckRecordHeader(zeroed.data(), zeroed.size()), RecordFault::Signature);
    EXPECT_EQ(CheckRecordHeader(other.data(), other.size()), RecordFault::Signature);
    EXPECT_EQ(CheckRecordHeader(torn.data(), torn.size()), RecordFault::Fixups);
    EXPECT_EQ(CheckRecordHeader(count.data(), count.size()), RecordFault::Fixups);
}

// The sample the fuzz target starts from for damaged volumes reaches every copy.
TEST(VolumeReader, DamagedSampleOpensFromTheCopies) {
    for (const auto& [name, bytes] : SampleVolumes()) {
        if (name != "damaged-copies") continue;
        auto volume = Open(bytes);
        EXPECT_EQ(volume->status, VolumeStatus::Ready);
        EXPECT_EQ(volume->bootCopy, BootCopy::Backup);
        EXPECT_EQ(volume->mirrorReads[0], RecordFault::Signature);
        EXPECT_EQ(volume->MftBitmapUse(17), RecordUse::InUse);
        return;
    }
    FAIL() << "no damaged-copies sample";
}

}  // namespace
}  // namespace ntfs::test
