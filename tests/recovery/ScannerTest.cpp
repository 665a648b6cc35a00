/*
 * Tests the scan for deleted files on small NTFS volumes built record by record. A test writes
 * crafted records into a TestVolume, patches single bytes where damage is wanted, and only then
 * opens a VolumeReader on its device. It calls Scanner::Next until End and compares the steps and
 * the filled rows with what was planted. Tests on ScannerTest run in a fixed time zone and mostly
 * go through ScanAll; those that look at row.damaged or pass ScanOptions drive Next themselves.
 * The row time format is also checked without a volume.
 */
#include "recovery/Scanner.h"

#include "CraftedFiles.h"
#include "TestVolume.h"
#include "ntfs/VolumeReader.h"
#include "os/FileTime.h"
#include "os/Utf16.h"

#include "tests/os/TestZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace recovery {
namespace {

using namespace recovery::test;

using ntfs::test::Bytes;
using ntfs::test::NonResident;
using ntfs::test::Pattern;
using ntfs::test::Record;
using ntfs::test::Resident;
using Extent = ntfs::test::Run;
using ntfs::test::RunList;
using ntfs::test::TestVolume;
namespace attr = ntfs::attr;

// The 48 records of Geometry() take 96 clusters from LCN 4, so the first cluster after them is 4 +
// 96 = 100. Raising mftRecords without moving this would put the bitmap inside the MFT.
constexpr std::uint64_t bitmapLcn = 100;  // right after the MFT of Geometry()

ntfs::test::Geometry Geometry() {
    ntfs::test::Geometry g;
    g.mftRecords = 48;  // 96 clusters from LCN 4
    g.clusters = 256;
    return g;
}

Bytes SmallData(std::uint16_t flags = 0, std::u16string_view name = {}) {
    return Resident(attr::data, Pattern(40), name, flags);
}

// Holes count towards the clusters here, as VCNs run on through them: runs of 2, 3 sparse and 2
// give 7 clusters, lastVcn 6 and 7 * C allocated. At least one run is needed, or clusters - 1
// wraps round. The real size is passed apart so that a file can end inside its last cluster.
Bytes Data(std::initializer_list<Extent> runs, std::uint64_t size) {
    std::uint64_t clusters = 0;
    for (const Extent& r : runs) clusters += r.clusters;
    return NonResident({.runList = RunList(runs), .lastVcn = clusters - 1, .allocatedSize = clusters * C, .realSize = size});
}

// Pairs are {first cluster, count}, the reverse of an Extent, which is {count, first cluster}:
// {104, 2} marks 104 and 105 as used.
void PutBitmap(TestVolume& v, std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> used) {
    recovery::test::PutBitmap(v, bitmapLcn, used);
}

// Local time as "XXX-02" gives it: two hours ahead of UTC, no daylight saving.
class ScannerTest : public testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, while TearDown still runs and drops the
    // zone. The expected local times hold only with this zone in force.
    void SetUp() override {
        zone_.emplace("XXX-02");
        if (!zone_->Applies()) GTEST_SKIP() << "the zone is the system's";
    }
    void TearDown() override { zone_.reset(); }

    struct Scan {
        std::map<ntfs::RecordNumber, Scanner::Step> steps;
        std::vector<ScanRow> rows;
        ntfs::RecordNumber firstCurrent = 0;
        ntfs::RecordNumber endCurrent = 0;
        bool endStays = false;
    };
    // Current() is read before Next(), because Next moves on and the step belongs to the record it
    // started from. Meeting a number twice is an error, so a scanner that repeats a record is
    // caught. End is not stored in steps; one more call after it checks that a finished scan stays
    // finished.
    static Scan ScanAll(const TestVolume& v, std::u16string_view filter) {
        ntfs::VolumeReader volume(v.Device());
        EXPECT_TRUE(volume.valid);
        Scanner scanner(volume, filter);
        Scan out;
        out.firstCurrent = scanner.Current();
        ScanRow row;
        for (;;) {
            const ntfs::RecordNumber at = scanner.Current();
            const Scanner::Step step = scanner.Next(row);
            if (step == Scanner::Step::End) break;
            EXPECT_FALSE(out.steps.contains(at)) << "record " << at << " examined twice";
            out.steps[at] = step;
            if (step == Scanner::Step::Listed) out.rows.push_back(row);
        }
        out.endCurrent = scanner.Current();
        out.endStays = scanner.Next(row) == Scanner::Step::End;
        return out;
    }

private:
    std::optional<os::test::TestZone> zone_;
};

// Turns a step into text so that a failed comparison names both steps. The switch has no default,
// which lets a compiler warn when an enumerator is added and not handled here.
const char* Show(Scanner::Step s) {
    switch (s) {
        case Scanner::Step::End: return "End";
        case Scanner::Step::Skipped: return "Skipped";
        case Scanner::Step::Examined: return "Examined";
        case Scanner::Step::Listed: return "Listed";
        case Scanner::Step::Unreadable: return "Unreadable";
    }
    return "?";
}

TEST_F(ScannerTest, ListsOnlyDeletedFilesWithALongNameThatMatch) {
    using Step = Scanner::Step;
    struct Case {
        const char* what;
        Record record;
        Step step;
    };
    // The special records start from Deleted() and are then changed in place. That relies on its
    // order of attributes: index 0 is the standard information and index 1 the name, and the
    // attributes passed in come after them.
    Record live = Deleted(u"live.txt", {SmallData()});
    live.flags = ntfs::record::inUse;
    Record folder = Deleted(u"folder.txt");
    folder.flags = ntfs::record::directory;
    Record liveFolder = Deleted(u"live-folder.txt");
    liveFolder.flags = ntfs::record::inUse | ntfs::record::directory;
    Record noName;
    noName.flags = 0;
    noName.Add(Info()).Add(SmallData());
    Record dosOnly;
    dosOnly.flags = 0;
    dosOnly.Add(Info()).Add(Name(u"DOSONLY.TXT", 2)).Add(SmallData());
    Record noInfo;
    noInfo.flags = 0;
    noInfo.Add(Name(u"no-info.txt")).Add(SmallData());
    Record compressed = Deleted(u"compressed.txt", {SmallData()});
    compressed.attributes[0] = Info(leapDay, 0x0800);
    Record encrypted = Deleted(u"encrypted.txt", {SmallData()});
    encrypted.attributes[0] = Info(leapDay, 0x4000);
    // The DOS name replaces the one at index 1, so the long name comes second in the record. The
    // row must carry "Long name.txt", which shows that the scan does not stop at the first name it
    // meets.
    Record dosFirst = Deleted(u"LONGNA~1.TXT", {Name(u"Long name.txt"), SmallData()});
    dosFirst.attributes[1] = Name(u"LONGNA~1.TXT", 2);
    Record posix = Deleted(u"posix.txt");
    posix.attributes[1] = Name(u"posix.txt", 0);
    Bytes badData = SmallData();
    ntfs::test::Put32(badData, attr::valueLengthOffset, 0x1000);  // value runs out of the record
    Bytes badIndexRoot = Resident(attr::indexRoot, Bytes(8));
    ntfs::test::Put32(badIndexRoot, attr::valueLengthOffset, 0x1000);

    // A case's place in the table fixes its record number. Names end in .txt wherever the filter
    // is not the point, so a Skipped comes from the record itself; photo.jpg alone is turned away
    // by the filter and gives Examined instead.
    const std::vector<Case> cases = {
        {"a deleted file", Deleted(u"plain.txt", {SmallData()}), Step::Listed},
        {"a file in use", live, Step::Skipped},
        {"a deleted directory", folder, Step::Skipped},
        {"a directory in use", liveFolder, Step::Skipped},
        {"$DATA flag 0x0001 alone", Deleted(u"flag-0001.txt", {SmallData(0x0001)}), Step::Listed},
        {"$DATA flag 0x8000 alone", Deleted(u"flag-8000.txt", {SmallData(0x8000)}), Step::Listed},
        {"$DATA flag 0x4000 alone", Deleted(u"flag-4000.txt", {SmallData(0x4000)}), Step::Listed},
        {"$DATA flag 0x0010", Deleted(u"flag-0010.txt", {SmallData(0x0010)}), Step::Skipped},
        {"$DATA flag 0x0040", Deleted(u"flag-0040.txt", {SmallData(0x0040)}), Step::Skipped},
        {"0x0040 on a named stream after a clean one",
         Deleted(u"named-0040.txt", {SmallData(), SmallData(0x0040, u"side")}), Step::Skipped},
        {"no $DATA at all", Deleted(u"no-data.txt"), Step::Listed},
        {"no $FILE_NAME", noName, Step::Skipped},
        {"only a DOS name", dosOnly, Step::Skipped},
        {"a DOS name before the long one", dosFirst, Step::Listed},
        {"a POSIX name", posix, Step::Listed},
        {"no $STANDARD_INFORMATION", noInfo, Step::Listed},
        {"compressed", compressed, Step::Skipped},
        {"encrypted", encrypted, Step::Skipped},
        {"a name the filter refuses", Deleted(u"photo.jpg", {SmallData()}), Step::Examined},
        {"the filter ignores ASCII case", Deleted(u"UPPER.TXT", {SmallData()}), Step::Listed},
        {"a $DATA that does not fit", Deleted(u"bad-data.txt", {badData}), Step::Skipped},
        {"a damaged attribute the scan does not read", Deleted(u"bad-index.txt", {badIndexRoot, SmallData()}),
         Step::Listed},
    };

    TestVolume v(Geometry());
    PutBitmap(v, {});
    const ntfs::RecordNumber first = Scanner::firstRecord;
    // The 22 cases fill records 16 to 37, and the four special ones below take 38 to 41. Record 47
    // is kept for last.txt, so at most five more cases fit before the extension record would
    // collide with it.
    for (std::size_t i = 0; i < cases.size(); ++i) v.PutRecord(first + i, cases[i].record);
    // Deleted files in the system records are never looked at.
    for (ntfs::RecordNumber n : {1, 2, 4, 7, 8, 15}) v.PutRecord(n, Deleted(u"system.txt", {SmallData()}));
    // A record that is not a file record, and one whose second sector is torn.
    const ntfs::RecordNumber blank = first + cases.size();
    v.PutRecord(blank + 1, Deleted(u"torn.txt", {SmallData()}));
    // Byte 1022 is in the last two bytes of the second 512-byte sector, where NTFS keeps a copy of
    // the record's update sequence number. Flipping it makes the copy differ from the header. This
    // must follow PutRecord, which would write the bytes anew.
    v.bytes()[v.RecordOffset(blank + 1) + 1022] ^= 0xFF;
    // A file whose only name lies in an extension record, reached through $ATTRIBUTE_LIST.
    const ntfs::RecordNumber base = blank + 2, extension = blank + 3;
    Record owner;
    owner.flags = 0;
    owner.Add(Info());
    owner.Add(Resident(attr::attributeList,
                        ntfs::test::Concat({ntfs::test::ListEntry(attr::standardInformation, base),
                                            ntfs::test::ListEntry(attr::fileName, extension),
                                            ntfs::test::ListEntry(attr::data, base)})));
    owner.Add(SmallData());
    v.PutRecord(base, owner);
    Record nameHolder;
    nameHolder.flags = 0;
    // The link back to the base record marks this one as an extension. The expected result is a
    // single row, for the base record, carrying the name found here.
    nameHolder.baseRecord = base;
    nameHolder.Add(Name(u"extended.txt"));
    v.PutRecord(extension, nameHolder);
    const ntfs::RecordNumber last = Geometry().mftRecords - 1;
    v.PutRecord(last, Deleted(u"last.txt", {SmallData()}));

    const Scan scan = ScanAll(v, u"*.txt");
    EXPECT_EQ(scan.firstCurrent, 16u);
    EXPECT_EQ(scan.endCurrent, last + 1);
    EXPECT_TRUE(scan.endStays);
    // 47 + 1 - 16 = 32 steps. Records 42 to 46 were never written and are counted too, so a scan
    // that passed over blank records without returning a step would fail here.
    ASSERT_EQ(scan.steps.size(), last + 1 - first) << "every record from 16 to the last is examined once";
    EXPECT_EQ(scan.steps.begin()->first, first);
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_STREQ(Show(scan.steps.at(first + i)), Show(cases[i].step)) << cases[i].what;
    EXPECT_STREQ(Show(scan.steps.at(blank)), "Skipped") << "a record never written";
    EXPECT_STREQ(Show(scan.steps.at(blank + 1)), "Skipped") << "a torn record";
    EXPECT_STREQ(Show(scan.steps.at(base)), "Listed") << "a name in an extension record";
    EXPECT_STREQ(Show(scan.steps.at(extension)), "Skipped") << "an extension record is no file of its own";
    EXPECT_STREQ(Show(scan.steps.at(last)), "Listed") << "the last record of $MFT";

    std::vector<std::u16string> names;
    for (const ScanRow& row : scan.rows) names.push_back(row.name);
    const std::vector<std::u16string> listed = {u"plain.txt",     u"flag-0001.txt", u"flag-8000.txt", u"flag-4000.txt",
                                                u"no-data.txt",   u"Long name.txt", u"posix.txt",     u"no-info.txt",
                                                u"UPPER.TXT",     u"bad-index.txt", u"extended.txt",  u"last.txt"};
    EXPECT_EQ(names, listed) << "rows in record order, names as stored";
}

TEST_F(ScannerTest, EmptyFilterListsNamesWithoutADotAndABlankOneNothing) {
    TestVolume v(Geometry());
    PutBitmap(v, {});
    v.PutRecord(16, Deleted(u"README", {SmallData()}));
    v.PutRecord(17, Deleted(u"notes.txt", {SmallData()}));
    EXPECT_EQ(ScanAll(v, u"").rows.size(), 2u);
    EXPECT_EQ(ScanAll(v, u"*.*").rows.size(), 2u);
    const Scan blank = ScanAll(v, u"   ");
    EXPECT_TRUE(blank.rows.empty());
    // Examined, not Skipped: the record passed as a deleted file and only its name was refused.
    EXPECT_EQ(blank.steps.at(16), Scanner::Step::Examined);
}

TEST_F(ScannerTest, RowsCarryNameTimeSizeAndFreeShare) {
    TestVolume v(Geometry());
    // 104, 105, 108..110 and 125 hold other data now.
    PutBitmap(v, {{104, 2}, {108, 3}, {125, 1}});
    Record noInfo;
    noInfo.flags = 0;
    noInfo.Add(Name(u"no-times.bin")).Add(SmallData());
    Record badTime = Deleted(u"bad-time.bin", {SmallData()});
    badTime.attributes[0] = Info(~std::uint64_t{0});
    // The run covers 106 to 121, of which 108 to 110 are in use: 13 of 16 clusters are free, and
    // 1300 / 16 rounds down to 81. The used clusters 104 and 105 lie just before the run, so a
    // count that began too early would give another share.
    v.PutRecord(16, Deleted(u"Résumé Final.DOCX", {Data({{16, 106}}, 16 * C - 10)}));
    v.PutRecord(17, Deleted(u"small.txt", {Resident(attr::data, Pattern(100))}));
    // Only the four real clusters count: 120, 121 and 126 are free and 125 is in use, hence 75.
    // Counting the three holes as free would give 6 * 100 / 7 = 85.
    v.PutRecord(18, Deleted(u"holes.vhd", {Data({{2, 120}, {3, ntfs::test::sparse}, {2, 125}}, 7 * C)}));
    v.PutRecord(19, Deleted(u"only-side.txt", {SmallData(0, u"side")}));
    v.PutRecord(20, Deleted(u"free.bin", {Data({{3, 130}}, 3 * C)}));
    v.PutRecord(21, noInfo);
    v.PutRecord(22, badTime);

    const Scan scan = ScanAll(v, u"");
    ASSERT_EQ(scan.rows.size(), 7u);
    // Rows are matched by position, which works because all seven records are listed in record
    // order. A missing time stays at the 1601 epoch with no two-hour shift, and a time out of
    // range prints as zeros in the row and as nothing in ISO form. With only a named stream the
    // size is unset and the share 0.
    struct Want {
        ntfs::RecordNumber record;
        std::u16string name;
        std::optional<std::uint64_t> size;
        int recoverable;
        std::u16string rowTime;
        std::string isoTime;
    };
    const Want want[] = {
        {16, u"Résumé Final.DOCX", 16 * C - 10, 13 * 100 / 16, u"2004-02-29  22:05", "2004-02-29T22:05:37"},
        {17, u"small.txt", 100, 100, u"2004-02-29  22:05", "2004-02-29T22:05:37"},
        {18, u"holes.vhd", 7 * C, 75, u"2004-02-29  22:05", "2004-02-29T22:05:37"},  // holes do not count
        {19, u"only-side.txt", std::nullopt, 0, u"2004-02-29  22:05", "2004-02-29T22:05:37"},
        {20, u"free.bin", 3 * C, 100, u"2004-02-29  22:05", "2004-02-29T22:05:37"},
        {21, u"no-times.bin", 40, 100, u"1601-01-01  00:00", "1601-01-01T00:00:00"},
        {22, u"bad-time.bin", 40, 100, u"0000-00-00  00:00", ""},
    };
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const ScanRow& row = scan.rows[i];
        SCOPED_TRACE(os::Utf16::ToUtf8(want[i].name));
        EXPECT_EQ(row.record, want[i].record);
        EXPECT_EQ(row.name, want[i].name);
        EXPECT_EQ(row.size, want[i].size);
        EXPECT_EQ(row.recoverable, want[i].recoverable);
        EXPECT_EQ(FormatRowTime(row.modifiedLocal), want[i].rowTime);
        EXPECT_EQ(FormatIsoTime(row.modifiedLocal), want[i].isoTime);
    }
    EXPECT_EQ(scan.rows[0].modifiedLocal, leapDay + 2 * 3600 * ticksPerSecond) << "local time, fraction kept";
}

// Records $MFT's bitmap marks in use held files; with no valid header left (zeroed, torn, another
// signature) the scan names them as it does records it cannot read. A free zeroed record is no news.
TEST_F(ScannerTest, InUseRecordsWithoutAValidHeaderAreNamed) {
    // Bit n of $MFT's bitmap stands for record n, lowest bit first. Two bytes of 0xFF cover
    // records 0 to 15, and 0x07 in the third sets bits 16, 17 and 18. Record 16 is never written,
    // so it is the zeroed one in use, and 19 is the zeroed one that is free.
    TestVolume v(Geometry());
    // Records 16 to 18 in use, 19 and 20 free.
    v.PutRecord(0, v.MftRecord(v.MftData()).Add(Resident(attr::bitmap, Bytes{0xFF, 0xFF, 0x07, 0x00, 0, 0, 0, 0})));
    Record live = Deleted(u"live.txt", {SmallData()});
    live.flags = ntfs::record::inUse;
    v.PutRecord(17, live);
    v.bytes()[v.RecordOffset(17) + 1022] ^= 0xFF;  // torn
    v.PutRecord(18, live);
    std::copy_n("BAAD", 4, v.bytes().begin() + static_cast<std::ptrdiff_t>(v.RecordOffset(18)));
    v.PutRecord(20, Deleted(u"kept.txt", {SmallData()}));

    ntfs::VolumeReader volume(v.Device());
    Scanner scanner(volume, u"*");
    std::map<ntfs::RecordNumber, std::pair<Scanner::Step, Reason>> seen;
    ScanRow row;
    // The same row is passed to each call, so record 20 must come back with Reason::None after
    // three damaged ones: a reason left over from an earlier record would show. Skipped records
    // are left out, which is how the free record 19 drops away.
    for (Scanner::Step step; (step = scanner.Next(row)) != Scanner::Step::End;)
        if (step != Scanner::Step::Skipped) seen[row.record] = {step, row.damaged};
    const std::map<ntfs::RecordNumber, std::pair<Scanner::Step, Reason>> want = {
        {16, {Scanner::Step::Unreadable, Reason::RecordDamaged}},
        {17, {Scanner::Step::Unreadable, Reason::RecordDamaged}},
        {18, {Scanner::Step::Unreadable, Reason::RecordDamaged}},
        {20, {Scanner::Step::Listed, Reason::None}},
    };
    EXPECT_EQ(seen, want);
}

TEST(FormatRowTime, YearsFrom10000PrintWhole) {
    struct Case {
        std::int64_t unixSeconds;
        const char16_t* row;
    };
    // The first two times are 60 seconds apart and straddle the change to five-digit years. In the
    // third, 2^63 - 1 ticks are 922,337,203,685 whole seconds from 1601; less the 11,644,473,600
    // up to 1970, that leaves 910,692,730,085.
    const Case cases[] = {
        {253'402'300'740, u"9999-12-31  23:59"},
        {253'402'300'800, u"10000-01-01  00:00"},
        {910'692'730'085, u"30828-09-14  02:48"},  // the last time NTFS can hold (2^63 - 1 ticks)
    };
    for (const Case& c : cases) {
        std::uint64_t ticks = 0;
        ASSERT_TRUE(os::FileTime::FromUnixTime(c.unixSeconds, 0, &ticks));
        EXPECT_EQ(FormatRowTime(ticks), c.row);
    }
}

TEST_F(ScannerTest, FreeShareReadsBitsAcrossBitmapBlocks) {
    // $Bitmap of 128 KiB: two 64 KiB blocks, mostly sparse (all free). Its clusters 127 and 128
    // hold the last bitmap byte of the first block and the first of the second.
    const std::uint64_t low = 101, high = 102;
    // A 64 KiB block holds 65,536 * 8 = 524,288 bits, so cluster 524288 is the first one of the
    // second block. The file's clusters lie far past the 256 of this volume, which does no harm
    // here: the share is worked out from the bitmap alone.
    TestVolume v(Geometry());
    Bytes tail(C), head(C);
    tail[C - 1] = 0xF0;  // clusters 524284..524287 in use
    head[0] = 0x01;      // cluster 524288 in use
    v.WriteCluster(low, tail);
    v.WriteCluster(high, head);
    Record bitmap;
    bitmap.Add(Info()).Add(Name(u"$Bitmap", 3));
    bitmap.Add(NonResident({.runList = RunList({{127, ntfs::test::sparse}, {1, static_cast<std::int64_t>(low)},
                                                {1, static_cast<std::int64_t>(high)}, {127, ntfs::test::sparse}}),
                            .lastVcn = 255,
                            .allocatedSize = 256 * C,
                            .realSize = 256 * C}));
    v.PutRecord(6, bitmap);
    // 524282..524293: five of twelve clusters in use, starting and ending inside a bitmap byte.
    v.PutRecord(16, Deleted(u"straddle.bin", {Data({{12, 524282}}, 12 * C)}));
    // Past the end of the bitmap: the share is unknown.
    v.PutRecord(17, Deleted(u"beyond.bin", {Data({{2, 2'000'000}}, 2 * C)}));

    const Scan scan = ScanAll(v, u"");
    ASSERT_EQ(scan.rows.size(), 2u);
    // Clusters 524284 to 524288 are in use, which leaves 524282, 524283 and 524289 to 524293:
    // seven free, and 700 / 12 rounds down to 58.
    EXPECT_EQ(scan.rows[0].recoverable, 7 * 100 / 12);
    // The bitmap has 256 * 512 * 8 = 1,048,576 bits, so cluster 2,000,000 has none. The row is
    // still listed, with -1 to tell an unknown share from 0, nothing free.
    EXPECT_EQ(scan.rows[1].recoverable, -1);
}

}  // namespace
}  // namespace recovery

namespace recovery {
namespace {

using namespace recovery::test;

// A deleted folder record `n` named `name` in the root, its sequence number 2 (freed once after
// its files took the reference with sequence 1).
void PutDeletedFolder(ntfs::test::TestVolume& v, ntfs::RecordNumber n, std::u16string_view name) {
    Record r;
    r.flags = ntfs::record::directory;
    // A file reference keeps the record number in its low 48 bits and the sequence number in the
    // top 16. The parent here is record 5, the NTFS root directory, with sequence 5.
    r.Add(Info()).Add(Resident(ntfs::attr::fileName, ntfs::test::FileName(name, 1, 5 | std::uint64_t{5} << 48)));
    v.PutRecord(n, r);
    // Written into the volume's bytes after PutRecord, which would otherwise overwrite it. The
    // files refer to sequence 1 and the folder now has 2, yet the expected paths still lead
    // through it.
    ntfs::test::Put16(v.bytes(), v.RecordOffset(n) + ntfs::record::sequenceOffset, 2);
}

Record InFolder(std::u16string_view name, ntfs::RecordNumber folder, std::vector<Bytes> more) {
    Record r;
    r.flags = 0;
    // Created, modified and accessed times all differ, so a row that mixed them up would fail.
    r.Add(Resident(ntfs::attr::standardInformation, ntfs::test::StandardInfo(111, leapDay, 333, 0x20)))
        .Add(Resident(ntfs::attr::fileName, ntfs::test::FileName(name, 1, folder | std::uint64_t{1} << 48)));
    for (Bytes& a : more) r.Add(std::move(a));
    return r;
}

TEST(ScannerOptions, PathsStreamsFoldersAndTimes) {
    ntfs::test::Geometry g;
    g.mftRecords = 48;
    g.clusters = 256;
    ntfs::test::TestVolume v(g);
    // Files 16 and 18 name record 30 as their parent. File 17 names 31, which is never written, so
    // its path must start at /$OrphanFiles.
    PutDeletedFolder(v, 30, u"Old Stuff");
    v.PutRecord(16, InFolder(u"a.txt", 30,
                             {Resident(ntfs::attr::data, ntfs::test::Pattern(10)),
                              Resident(ntfs::attr::data, ntfs::test::Pattern(7), u"one"),
                              Resident(ntfs::attr::data, ntfs::test::Pattern(3), u"two")}));
    v.PutRecord(17, InFolder(u"lost.txt", 31, {Resident(ntfs::attr::data, ntfs::test::Pattern(5))}));  // no folder there
    v.PutRecord(18, InFolder(u"b.txt", 30, {Resident(ntfs::attr::data, ntfs::test::Pattern(4))}));

    struct Case {
        const char* what;
        ScanOptions options;
        std::vector<std::string> rows;  // "record path:stream"
    };
    // A folder given in `under` fills in the paths even when `paths` is not set. It may come with
    // or without its outer slashes, but must match whole folder names: "/Old" does not take in
    // "/Old Stuff".
    const Case cases[] = {
        {"names only", {}, {"16 ", "17 ", "18 "}},
        {"paths", {.paths = true},
         {"16 /Old Stuff/a.txt", "17 /$OrphanFiles/lost.txt", "18 /Old Stuff/b.txt"}},
        {"streams follow their file", {.paths = true, .streams = true},
         {"16 /Old Stuff/a.txt", "16 /Old Stuff/a.txt:one", "16 /Old Stuff/a.txt:two", "17 /$OrphanFiles/lost.txt",
          "18 /Old Stuff/b.txt"}},
        {"under a folder, case of a-z ignored", {.under = u"old stuff/"}, {"16 /Old Stuff/a.txt", "18 /Old Stuff/b.txt"}},
        {"under the orphans", {.under = u"/$OrphanFiles"}, {"17 /$OrphanFiles/lost.txt"}},
        {"under a name's first letters only", {.under = u"/Old"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ntfs::VolumeReader volume(v.Device());
        Scanner scanner(volume, u"", nullptr, c.options);
        std::vector<std::string> rows;
        ScanRow row;
        for (Scanner::Step step; (step = scanner.Next(row)) != Scanner::Step::End;) {
            if (step != Scanner::Step::Listed) continue;
            rows.push_back(std::to_string(row.record) + " " + os::Utf16::ToUtf8(row.path) +
                           (row.stream.empty() ? "" : ":" + os::Utf16::ToUtf8(row.stream)));
            // The orphan mark goes with the path: in the scan for names only, record 17 has an
            // empty path and is not marked, though its folder is missing there too.
            EXPECT_EQ(row.orphan, row.record == 17 && !row.path.empty());
            EXPECT_EQ(row.createdUtc, 111u);
            EXPECT_EQ(row.modifiedUtc, leapDay);
            EXPECT_EQ(row.accessedUtc, 333u);
            EXPECT_EQ(row.changedUtc, leapDay);  // StandardInfo() writes the record change time as modified
            if (row.stream == u"two") {
                // A stream's row carries the stream's own size, 3 bytes, and not the 10 of the
                // file's unnamed data.
                EXPECT_EQ(row.size, 3u);
            }
        }
        EXPECT_EQ(rows, c.rows);
    }
}

}  // namespace
}  // namespace recovery
