/*
 * Tests the search for file records that an earlier file system left behind the current $MFT. The
 * fixture lays old records and their data into an in-memory volume, and each test runs a DeepScan
 * over it and checks the rows, the counts, the formatted text or the files recovered from them.
 * The old runs count in clusters of 4096 bytes while the volume's own bitmap counts in clusters of
 * 512, so the expected numbers rest on converting between the two.
 */
#include "recovery/DeepScan.h"

#include "CraftedFiles.h"
#include "TestVolume.h"
#include "ntfs/VolumeReader.h"
#include "os/OutputFolder.h"
#include "recovery/ClusterBitmap.h"
#include "recovery/Recoverer.h"
#include "tests/os/ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace recovery {
namespace {

using namespace recovery::test;
using ntfs::test::NonResident;
using ntfs::test::Pattern;
using ntfs::test::Put16;
using ntfs::test::Put32;
using ntfs::test::RunList;

// A volume of 512-byte clusters whose $MFT of 24 records lies on the old one of a volume of
// 4 KiB clusters, as a quick format leaves it: the old records go on from record 24.
class DeepScanTest : public testing::Test {
protected:
    // One old cluster is eight of the volume's own: old LCN 18 starts at new cluster 144.
    static constexpr std::uint32_t oldCluster = 4096;
    // PutBitmap marks every cluster from 0 through this one as in use, so a higher place could
    // mark the old records or their data as taken.
    static constexpr std::uint64_t bitmapLcn = 3;  // before $MFT, out of the old records' way

    DeepScanTest() : volume(Layout()) {}

    static ntfs::test::Geometry Layout() {
        ntfs::test::Geometry g;
        g.mftRecords = 24;
        g.clusters = 1024;
        return g;
    }

    // An old record at the place of record `slot`, storing number `number`.
    void PutOld(std::uint64_t slot, ntfs::RecordNumber number, const Record& r) {
        // The number is patched after PutRecord, which lays down the whole record. A slot can thus
        // hold a record that names another number, as old records do when they do not line up with
        // the current table.
        volume.PutRecord(slot, r);
        Put32(volume.bytes(), volume.RecordOffset(slot) + ntfs::record::numberOffset, static_cast<std::uint32_t>(number));
    }
    // Unlike Deleted(), this sets the parent and the flags, so an old record can sit in an old
    // folder or still be marked in use.
    static Record Old(std::u16string_view name, std::uint64_t parent, std::uint16_t flags, std::vector<Bytes> more) {
        Record r;
        r.flags = flags;
        r.Add(Info()).Add(Resident(ntfs::attr::fileName, ntfs::test::FileName(name, 1, parent)));
        for (Bytes& a : more) r.Add(std::move(a));
        return r;
    }
    // Old data: `clusters` clusters of 4 KiB at old LCN `lcn`, holding `size` bytes.
    Bytes OldData(std::int64_t lcn, std::uint64_t clusters, std::uint64_t size) {
        // The pattern is seeded with the LCN, so a file read from the wrong place does not match.
        // The bytes are kept for the recovery test to compare with.
        content[lcn] = Pattern(size, static_cast<std::uint8_t>(lcn));
        volume.Write(static_cast<std::uint64_t>(lcn) * oldCluster, content[lcn]);
        // The old cluster size can be worked out from these fields: for a.bin, 8192 allocated
        // bytes over 2 clusters give 4096.
        return NonResident({.runList = RunList({{clusters, lcn}}),
                            .lastVcn = clusters - 1,
                            .allocatedSize = clusters * oldCluster,
                            .realSize = size});
    }

    void SetUp() override {
        // A file reference holds the record number in its low 48 bits and the sequence number
        // above them: record 24 with sequence 1, and the root, record 5 with sequence 5.
        const std::uint64_t docs = 24 | std::uint64_t{1} << 48;
        const std::uint64_t root = 5 | std::uint64_t{5} << 48;
        PutOld(24, 24, Old(u"Docs", root, ntfs::record::inUse | ntfs::record::directory, {}));
        PutOld(25, 25, Old(u"a.bin", docs, 0, {OldData(16, 2, 6000)}));
        PutOld(26, 26, Old(u"b.txt", docs, ntfs::record::inUse, {Resident(ntfs::attr::data, Pattern(30))}));
        PutOld(27, 27, Old(u"torn.txt", docs, 0, {Resident(ntfs::attr::data, Pattern(30))}));
        // Bytes 510 and 511 of a record's first sector hold its update sequence check. Flipping
        // one makes the record look half written, and the tests expect no row for it.
        volume.bytes()[volume.RecordOffset(27) + 510] ^= 0xFF;
        // Slot 28 says it is record 40, so the row must carry 40 and sort behind 29.
        PutOld(28, 40, Old(u"moved.txt", root, 0, {Resident(ntfs::attr::data, Pattern(20))}));
        PutOld(29, 29, Old(u"c.bin", docs, 0, {OldData(18, 1, 4096)}));
        // The current $MFT's record 20, and a copy of it behind $MFT: listed once, by the scan of $MFT.
        volume.PutRecord(20, Deleted(u"now.txt", {Resident(ntfs::attr::data, Pattern(9))}));
        PutOld(30, 20, Deleted(u"now.txt", {Resident(ntfs::attr::data, Pattern(9))}));
        // The new volume wrote over the second 512 bytes of c.bin.
        PutBitmap(volume, bitmapLcn, {{18 * oldCluster / C + 1, 1}});
    }

    DeepScan::Reach reach = DeepScan::Reach::MftArea;
    // The callback opens a new reader on each call, all on the fixture's volume, which must
    // outlive the scan. A failed run is reported with EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    std::unique_ptr<DeepScan> Scan() {
        auto scan = std::make_unique<DeepScan>([this] { return std::make_unique<ntfs::VolumeReader>(volume.Device()); },
                                               u"", ScanOptions{.paths = true});
        ClusterBitmap bitmap;
        EXPECT_TRUE(scan->Run(reach, bitmap, nullptr));
        return scan;
    }

    ntfs::test::TestVolume volume;
    std::map<std::int64_t, Bytes> content;
};

TEST_F(DeepScanTest, ListsTheOldGenerationByStoredNumberUnderItsOwnFolders) {
    // Both reaches must give the same rows, since all the old records lie right behind the current
    // $MFT.
    for (DeepScan::Reach r : {DeepScan::Reach::MftArea, DeepScan::Reach::Volume}) {
        SCOPED_TRACE(r == DeepScan::Reach::Volume ? "the whole volume" : "the old $MFT's area");
        reach = r;
        const auto scan = Scan();
        std::vector<std::string> rows;
        for (const ScanRow& row : scan->Rows())
            rows.push_back(std::to_string(row.record) + " " + std::string(row.path.begin(), row.path.end()) +
                           (row.inUseThen ? " live" : "") + " " + std::to_string(row.clusterSize) + " " +
                           std::to_string(row.size.value_or(0)) + " " + std::to_string(row.recoverable));
        // c.bin lost 512 of its 4096 bytes to the new volume; a.bin's 6000 bytes in 8 KiB are free.
        EXPECT_EQ(rows, (std::vector<std::string>{"25 /Docs/a.bin 4096 6000 100", "26 /Docs/b.txt live 512 30 100",
                                                  "29 /Docs/c.bin 4096 4096 87", "40 /moved.txt 512 20 100"}));
        // This is slot 30, whose stored number 20 is that of the same record inside $MFT.
        EXPECT_EQ(scan->Counted().inMft, 1u);
        EXPECT_EQ(scan->Counted().underived, 0u);
        // outsideAt is the byte offset of the record on the volume; the recovery test reads the
        // record back from there.
        for (const ScanRow& row : scan->Rows()) EXPECT_NE(row.outsideAt, 0u);
    }
}

TEST_F(DeepScanTest, FormatsTheRowsItWouldListInTheirOrderUpToTheLimit) {
    // Record 40 lies before 29 as SetUp puts it; stored as 28, the records lie in their order.
    for (const bool ordered : {false, true}) {
        // This overwrites slot 28 for good, so the out of order pass has to run first.
        if (ordered) PutOld(28, 28, Old(u"moved.txt", 5 | std::uint64_t{5} << 48, 0, {Resident(ntfs::attr::data, Pattern(20))}));
        std::string listed;
        const auto plain = Scan();
        for (const ScanRow& row : plain->Rows())
            listed += std::to_string(row.record) + " " + std::string(row.path.begin(), row.path.end()) + "\n";
        // A limit of 0 means no limit.
        for (const std::uint64_t limit : {0, 2}) {
            SCOPED_TRACE(std::string(ordered ? "in order" : "out of order") + ", limit " + std::to_string(limit));
            DeepScan scan([this] { return std::make_unique<ntfs::VolumeReader>(volume.Device()); }, u"",
                          ScanOptions{.paths = true});
            // The formatter is set before Run, and the rows then come out as text: Rows() stays
            // empty, and the parts of Formatted() joined in order make the listing.
            scan.FormatRows(
                [](const ScanRow& row, ParallelScan::Output& out) {
                    out.text += std::to_string(row.record) + " " + std::string(row.path.begin(), row.path.end()) + "\n";
                },
                limit);
            ClusterBitmap bitmap;
            ASSERT_TRUE(scan.Run(reach, bitmap, nullptr));
            std::string text;
            for (const ParallelScan::Output& part : scan.Formatted()) text += part.text;
            std::string want = listed;
            // Keeps the text through its second line break, which is the first two rows.
            if (limit != 0) want.resize(want.find('\n', want.find('\n') + 1) + 1);
            EXPECT_EQ(text, want);
            EXPECT_TRUE(scan.Rows().empty());
            // The count covers all the rows that would be listed, even when the limit cuts the
            // text to two.
            EXPECT_EQ(scan.Counted().listed, plain->Rows().size());
            EXPECT_EQ(scan.Counted().live, 1u);  // b.txt
        }
    }
}

TEST_F(DeepScanTest, RecoversWithItsOwnRunsAndZeroFillsWhatTheNewVolumeHolds) {
    const auto scan = Scan();
    os::test::ScratchDir scratch;
    const std::string out = scratch / "out";
    std::filesystem::create_directory(out);
    int error = 0;
    auto folder = os::OutputFolder::Open(out, &error);
    ASSERT_TRUE(folder);
    Recoverer recoverer([this] { return std::make_unique<ntfs::VolumeReader>(volume.Device()); }, *folder);
    for (const ScanRow& row : scan->Rows()) {
        // These two have their data in clusters; the other rows hold it inside the record.
        if (row.record != 25 && row.record != 29) continue;
        SCOPED_TRACE(row.record);
        const Bytes stored(volume.bytes().begin() + static_cast<std::ptrdiff_t>(row.outsideAt),
                           volume.bytes().begin() + static_cast<std::ptrdiff_t>(row.outsideAt + 1024));
        RecoveryPlace place;
        place.sequence = row.sequence;
        // The place points into the scan, so the scan must live until the recovery is done.
        place.older = &scan->Generation();
        // Without the old size the runs would be read in units of 512 bytes and lead to the wrong
        // place.
        place.clusterSize = row.clusterSize;
        const RecoveryResult result = recoverer.RecoverAs(row.record, row.name, {}, {}, place, stored.data());
        Bytes want = content[row.record == 25 ? 16 : 18];
        if (row.record == 29) {
            // The volume still holds the old bytes here, since only the bitmap marks new cluster
            // 145 as used. Zeros in the output therefore show that the bitmap was followed.
            std::fill(want.begin() + 512, want.begin() + 1024, 0);
            EXPECT_EQ(result.outcome, RecoveryResult::Outcome::Incomplete);
            EXPECT_EQ(result.overwritten, 512u);
            EXPECT_EQ(result.reason, Reason::ClustersInUse);
        } else {
            EXPECT_EQ(result.outcome, RecoveryResult::Outcome::Recovered);
        }
        const std::string got = scratch.Read("out/" + result.fileName);
        EXPECT_EQ(Bytes(got.begin(), got.end()), want);
    }
}

TEST_F(DeepScanTest, RefusesWhatItsRecordCannotGiveACLusterSizeFor) {
    // 5000 allocated bytes over 2 clusters: no cluster size gives that.
    Record r = Old(u"odd.bin", 5 | std::uint64_t{5} << 48, 0,
                   {NonResident({.runList = RunList({{2, 20}}), .lastVcn = 1, .allocatedSize = 5000, .realSize = 10})});
    PutOld(31, 31, r);
    const auto scan = Scan();
    // The record is counted but gets no row, because its runs cannot be turned into places on the
    // volume.
    EXPECT_EQ(scan->Counted().underived, 1u);
    for (const ScanRow& row : scan->Rows()) EXPECT_NE(row.record, 31u);
}

TEST_F(DeepScanTest, OldRecordsClaimingTheWholeVolumeCostACountEach) {
    // $Bitmap of 2^20 clusters, sparse (all free), and old records whose run claims nearly all of
    // them: each share is a few counts of the bitmap, not a walk over the run.
    constexpr std::uint64_t clusters = std::uint64_t{1} << 20;
    // 2^20 bits are 131,072 bytes, or 256 clusters of 512.
    constexpr std::uint64_t bitmapClusters = clusters / 8 / C;
    Record bitmapRecord;
    bitmapRecord.Add(Info()).Add(Name(u"$Bitmap", 3));
    bitmapRecord.Add(NonResident({.runList = RunList({{bitmapClusters, ntfs::test::sparse}}),
                                  .lastVcn = bitmapClusters - 1,
                                  .allocatedSize = bitmapClusters * C,
                                  .realSize = bitmapClusters * C}));
    // Replaces the record 6 from SetUp, so no cluster counts as in use any more.
    volume.PutRecord(6, bitmapRecord);
    constexpr std::uint64_t fakes = 24;
    // 2^20 * 512 / 4096 - 2 is 131,070. From old cluster 1 the run covers new clusters 8 to
    // 1,048,567, just inside the bitmap.
    constexpr std::uint64_t claim = clusters * C / oldCluster - 2;  // old clusters, from old cluster 1
    // The stored numbers run from 131 to 154, clear of the 24 records in $MFT and of each other,
    // so none is dropped as a copy.
    for (std::uint64_t n = 31; n < 31 + fakes; ++n)
        PutOld(n, n + 100,
               Old(u"all.bin", 5 | std::uint64_t{5} << 48, 0,
                   {NonResident({.runList = RunList({{claim, 1}}),
                                 .lastVcn = claim - 1,
                                 .allocatedSize = claim * oldCluster,
                                 .realSize = claim * oldCluster})}));
    // The name filter leaves out the files from SetUp, so the row count is that of the records
    // made here.
    DeepScan scan([this] { return std::make_unique<ntfs::VolumeReader>(volume.Device()); }, u"all.bin",
                  ScanOptions{.paths = true});
    ClusterBitmap bitmap;
    ASSERT_TRUE(scan.Run(DeepScan::Reach::MftArea, bitmap, nullptr));
    EXPECT_EQ(scan.Rows().size(), fakes);
    for (const ScanRow& row : scan.Rows()) EXPECT_GE(row.recoverable, 0);
    // A walk over each run would look at clusters / 64 words for every record.
    constexpr std::uint64_t blockWords = ClusterBitmap::blockBits / 64;
    EXPECT_GT(bitmap.WordsCounted(), 0u);
    // The bound is six index blocks a record. Walking the runs would take about 16,384 words for
    // each of the 24.
    EXPECT_LE(bitmap.WordsCounted(), fakes * 6 * blockWords);
}

}  // namespace
}  // namespace recovery
