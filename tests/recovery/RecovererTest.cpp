/*
 * Drives the recovery engine over crafted volumes and compares what lands in the output folder,
 * byte for byte, with what was placed on the volume. A test puts content into clusters, writes a
 * deleted record whose run list maps them, recovers that record by number and name, and then
 * checks the result's fields and the file. Tests about overwritten clusters first scan the volume
 * for the claims of deleted records and lend the resolved map to the recoverer, which must be told
 * to drop it before the map goes. Failures of the target are made with size limits in a child
 * process, a small tmpfs, a fault-injecting FUSE mount and ext4 on a loop device. Those that need
 * root or FUSE skip themselves where it is not available.
 */
#include "recovery/Recoverer.h"

#include "CraftedFiles.h"
#include "TestVolume.h"
#include "ntfs/VolumeReader.h"
#include "os/OutputFolder.h"
#include "recovery/RecoveryPlan.h"
#include "recovery/Scanner.h"
#include "tests/faultfs/FaultFs.h"
#include "tests/os/ScratchDir.h"

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace recovery {
namespace {

using namespace recovery::test;

using ntfs::test::Bytes;
using ntfs::test::ListEntry;
using ntfs::test::NonResident;
using ntfs::test::Pattern;
using ntfs::test::Record;
using ntfs::test::Resident;
using Extent = ntfs::test::Run;
using ntfs::test::RunList;
using ntfs::test::TestVolume;
using Outcome = RecoveryResult::Outcome;
namespace attr = ntfs::attr;
namespace fs = std::filesystem;

// The 48 records take clusters 4 to 99, so content placed below 100 would overwrite the records
// that describe it. A change to mftRecords in Geometry() has to move this along.
constexpr std::int64_t dataLcn = 100;         // first cluster after the MFT of Geometry()
// The volume ends at cluster 1024, so a run starting here cannot be read, and Place writes nothing
// for it. Tests use it to make unreadable clusters without any fault injection.
constexpr std::int64_t pastTheEnd = 5000;     // a cluster the device does not have
constexpr std::uint64_t bitmapLcn = 2;        // between the boot sector and the MFT

// The tests rely on room behind the MFT: the stream split over extension records is placed as far
// up as cluster 549 (50 clusters from dataLcn + 400). A smaller volume would turn such runs into
// unreadable ones.
ntfs::test::Geometry Geometry() {
    ntfs::test::Geometry g;
    g.mftRecords = 48;  // 96 clusters from LCN 4
    g.clusters = 1024;
    return g;
}

// Builds one extent of an unnamed data stream. With firstVcn 0 it is the first extent and states
// the sizes; with another firstVcn it is a continuation and its sizes are 0, so `size` is ignored.
// The runs must map at least one cluster, or lastVcn would wrap below firstVcn.
Bytes Data(const std::vector<Extent>& runs, std::uint64_t size, std::uint64_t firstVcn = 0) {
    std::uint64_t clusters = 0;
    for (const Extent& r : runs) clusters += r.clusters;
    // The allocation is the larger of what these runs map and the size rounded up to whole
    // clusters. A stream continued in other records needs the second: 50 clusters here with a size
    // of 150 * C - 33 state 150 clusters, not 50. A test that wants contradictory sizes patches
    // the fields afterwards.
    return NonResident({.runList = RunList(runs),
                        .firstVcn = firstVcn,
                        .lastVcn = firstVcn + clusters - 1,
                        // The first extent states the whole stream's allocation.
                        .allocatedSize = firstVcn ? 0 : std::max<std::uint64_t>(clusters * C, (size + C - 1) / C * C),
                        .realSize = firstVcn ? 0 : size});
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Writes `content` cluster by cluster where `runs` map it; sparse runs and clusters past the
// device are left out.
void Place(TestVolume& v, const std::vector<Extent>& runs, const Bytes& content, std::uint64_t firstVcn = 0) {
    // The position in the stream decides which bytes a cluster gets, so a caller placing a later
    // extent passes the whole content and the extent's first VCN: with 50, the first cluster takes
    // the bytes from 50 * C on.
    std::uint64_t vcn = firstVcn;
    for (const Extent& r : runs) {
        for (std::uint64_t i = 0; i < r.clusters; ++i, ++vcn) {
            // Skipping a cluster still advances vcn in the loop header, so what follows a hole or
            // an unreadable run keeps its own offset in the content.
            if (r.lcn == ntfs::test::sparse || r.lcn + static_cast<std::int64_t>(i) >= static_cast<std::int64_t>(v.geometry().clusters))
                continue;
            const std::size_t at = vcn * C;
            if (at >= content.size()) continue;
            // The buffer starts as zeros, so the rest of a partly used last cluster is zeros on
            // the volume. The tests of shared clusters count on that when another file's size
            // reaches into this tail.
            Bytes cluster(C);
            std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(at), std::min<std::size_t>(C, content.size() - at),
                        cluster.begin());
            v.WriteCluster(static_cast<std::uint64_t>(r.lcn) + i, cluster);
        }
    }
}

// A crafted volume, a folder to recover into (inside a scratch directory, so that anything
// put beside it shows) and the engine between them.
class RecovererTest : public testing::Test {
protected:
    // The bitmap shows no cluster in use here; a test that wants a live file's clusters puts
    // another bitmap over this one.
    RecovererTest() : volume(Geometry()) {
        // Nothing counts as recovered unless $Bitmap shows its clusters free.
        PutBitmap(volume, bitmapLcn, {});
        outPath = scratch / "out";
        fs::create_directory(outPath);
        int error = 0;
        folder = os::OutputFolder::Open(outPath, &error);
        // The factory captures the fixture and asks the volume member for its device at each call,
        // so a test can go on adding records and clusters after the recoverer is made.
        recoverer.emplace([this] { return std::make_unique<ntfs::VolumeReader>(volume.Device()); }, *folder);
    }

    // Puts a deleted non-resident file at `record` with `content` where `runs` say.
    void PutFile(ntfs::RecordNumber record, std::u16string_view name, const std::vector<Extent>& runs,
                 const Bytes& content) {
        // Runs past the device's end get no content but stay in the record, with the full size of
        // `content` stated. That is how a test describes a file part of which cannot be read.
        Place(volume, runs, content);
        volume.PutRecord(record, Deleted(name, {Data(runs, content.size())}));
    }

    RecoveryResult Recover(ntfs::RecordNumber record, std::u16string_view name) {
        return recoverer->Recover(record, name);
    }

    // The clusters the volume's deleted records claim, as a whole scan finds them.
    ClaimMap ScanClaims() const {
        // The scanner adds to the map while it goes through the records, so it must be told of the
        // map before the first Next, and the rows themselves are of no interest. An empty name
        // leaves the scan unrestricted.
        ntfs::VolumeReader reader(volume.Device());
        Scanner scanner(reader, u"");
        ClaimMap claims;
        scanner.CollectClaims(&claims);
        ScanRow row;
        while (scanner.Next(row) != Scanner::Step::End) {
        }
        // Resolving waits until the scan has reached its end, since a record near the end of the
        // MFT can claim the clusters of one near its start.
        claims.Resolve();
        return claims;
    }

    // Takes the names from the directory entries without following them, so a dangling link is
    // listed too. A set makes the comparison independent of the order in which the directory
    // returns them.
    std::set<std::string> Listing(const std::string& path) const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(path)) names.insert(e.path().filename().string());
        return names;
    }
    std::set<std::string> Listing() const { return Listing(outPath); }
    std::string Read(const std::string& name) const { return scratch.Read("out/" + name); }

    // Members go in reverse order of declaration, and that matters: the recoverer can still settle
    // files when it is destroyed, so it has to go before the folder it writes to, the scratch
    // directory around it and the volume its factory refers to.
    TestVolume volume;
    os::test::ScratchDir scratch;
    std::string outPath;
    std::unique_ptr<os::OutputFolder> folder;
    // Optional, so that a test can replace it with emplace and start a new run on a changed volume
    // within one test.
    std::optional<Recoverer> recoverer;
};

// The sizes sit around the 64 KiB piece the copy works in: 128 clusters fill one piece exactly,
// and 65537 bytes need a second piece for a single byte. The fragmented case has 50 + 80 + 70
// clusters, so its runs end inside pieces and its last cluster is only partly used.
TEST_F(RecovererTest, CopiesEveryByteOfStreamsOfAnySize) {
    struct Case {
        const char* what;
        std::vector<Extent> runs;  // empty: a resident stream
        std::size_t size;
    };
    const Case cases[] = {
        {"resident", {}, 300},
        {"resident and empty", {}, 0},
        {"exactly one piece", {{128, dataLcn}}, 65536},
        {"one piece and one byte", {{129, dataLcn}}, 65537},
        {"fragmented, out of disk order", {{50, dataLcn + 300}, {80, dataLcn}, {70, dataLcn + 120}}, 200 * C - 77},
    };
    ntfs::RecordNumber record = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases use the same clusters again, so the pattern is seeded with the record number:
        // bytes left over from the case before would not match.
        const Bytes content = Pattern(c.size, static_cast<std::uint8_t>(record));
        // Record 16 gives "file-a.bin", record 17 "file-b.bin" and so on, so no case finds its
        // name taken by an earlier one.
        const std::u16string name = u"file-" + std::u16string(1, static_cast<char16_t>(u'a' + record - 16)) + u".bin";
        if (c.runs.empty())
            volume.PutRecord(record, Deleted(name, {Resident(attr::data, content)}));
        else
            PutFile(record, name, c.runs, content);
        const RecoveryResult r = Recover(record, name);
        EXPECT_EQ(r.outcome, Outcome::Recovered) << static_cast<int>(r.reason);
        EXPECT_EQ(r.size, c.size);
        EXPECT_EQ(r.zeroFilled, 0u);
        EXPECT_EQ(Read(r.fileName), Text(content));
        ++record;
    }
}

// The hole of 200 clusters is longer than one 64 KiB piece and has data on both sides, so a copy
// that dropped or shortened it would shift the last two clusters. Zeros are what the file held
// there, hence zeroFilled, which counts lost bytes, stays 0.
TEST_F(RecovererTest, SparseHolesAreZerosButNotMissing) {
    const std::vector<Extent> runs = {{2, dataLcn}, {200, ntfs::test::sparse}, {2, dataLcn + 2}};
    Bytes content = Pattern(204 * C);
    // Place writes nothing for the sparse run, so the expected content needs zeros where the hole
    // lies: clusters 2 to 201 of 204.
    std::fill(content.begin() + 2 * C, content.begin() + 202 * C, 0);
    PutFile(16, u"holes.vhd", runs, content);
    const RecoveryResult r = Recover(16, u"holes.vhd");
    EXPECT_EQ(r.outcome, Outcome::Recovered);
    EXPECT_EQ(r.zeroFilled, 0u);
    EXPECT_EQ(Read("holes.vhd"), Text(content));
}

TEST_F(RecovererTest, BytesPastTheInitializedSizeAreZeros) {
    // Space was reserved but only written up to byte 1000; the clusters behind hold older data.
    const Bytes stale = Pattern(3000, 9);
    Place(volume, {{6, dataLcn}}, stale);
    Bytes data = Data({{6, dataLcn}}, stale.size());
    // The initialized size is the 64-bit field right after the real size. 1000 lies inside the
    // second cluster, so the cut must be made at the byte: 0 to 999 come from the volume, and 1000
    // to 2999 are zeros although their clusters hold the old pattern.
    ntfs::test::Put64(data, attr::realSizeOffset + 8, 1000);  // initialized size
    volume.PutRecord(16, Deleted(u"reserved.bin", {data}));
    Bytes expected = stale;
    std::fill(expected.begin() + 1000, expected.end(), 0);
    const RecoveryResult r = Recover(16, u"reserved.bin");
    EXPECT_EQ(r.outcome, Outcome::Recovered);
    EXPECT_TRUE(Read("reserved.bin") == Text(expected));
}

// One flipped bit in a size field made recovery write an 800 GB sparse file for hours, reported
// recovered. No more than the runs map is copied, the file is reported incomplete and the scan
// flags the row; a sound record of the same shape is not touched.
TEST_F(RecovererTest, SizesBeyondWhatTheRunsMapAreDamage) {
    struct Case {
        const char* what;
        std::uint64_t real, allocated, initialized;  // the runs map 8 clusters
        Reason damage;
        std::uint64_t copied;
    };
    // What is copied is the smaller of the stated size and the 8 clusters the runs map. In the
    // last case all 8 * C - 5 bytes are there and are copied, yet the file counts as incomplete,
    // because an initialized size above the real one shows that the record's sizes are not to be
    // believed.
    const Case cases[] = {
        {"sound", 8 * C - 5, 8 * C, 8 * C - 5, Reason::None, 8 * C - 5},
        {"size of 2^50 over 4 KiB", std::uint64_t{1} << 50, 8 * C, 8 * C, Reason::SizeBeyondAllocation, 8 * C},
        {"size above the allocation", 9 * C, 8 * C, 8 * C, Reason::SizeBeyondAllocation, 8 * C},
        {"allocation above the runs", 11 * C, 12 * C, 11 * C, Reason::AllocationBeyondRuns, 8 * C},
        {"initialized above the size", 8 * C - 5, 8 * C, 8 * C, Reason::InitializedBeyondSize, 8 * C - 5},
    };
    const Bytes content = Pattern(8 * C, 4);
    Place(volume, {{8, dataLcn}}, content);
    ntfs::RecordNumber record = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Data() derives an allocation that fits the size, so the two fields are overwritten
        // afterwards with the case's own values. Without this the contradictions under test could
        // not arise.
        Bytes data = Data({{8, dataLcn}}, c.real);
        ntfs::test::Put64(data, attr::allocatedSizeOffset, c.allocated);
        ntfs::test::Put64(data, attr::initializedSizeOffset, c.initialized);
        const std::u16string name = u"sized-" + std::u16string(1, static_cast<char16_t>(u'a' + record - 16));
        volume.PutRecord(record, Deleted(name, {data}));

        ntfs::VolumeReader reader(volume.Device());
        Scanner scanner(reader, name);
        // The records of earlier cases are still on the volume, so the scan is given this case's
        // name. The bound of 48 records on the loop below fails the test if the row is not listed,
        // where the loop would otherwise have no end.
        ScanRow row;
        while (scanner.Next(row) != Scanner::Step::Listed) ASSERT_LT(scanner.Current(), 48u);
        EXPECT_EQ(row.size, c.real) << "the stated size, flagged";
        EXPECT_EQ(row.damaged, c.damage);

        const RecoveryResult r = Recover(record, name);
        EXPECT_EQ(r.outcome, c.damage == Reason::None ? Outcome::Recovered : Outcome::Incomplete);
        EXPECT_EQ(r.damage, c.damage);
        // With no other fault in the way, the damage is also the reason given; both fields are
        // checked, as they are reported separately.
        EXPECT_EQ(r.reason, c.damage);
        EXPECT_EQ(r.size, c.real);
        EXPECT_EQ(r.copied, c.copied);
        EXPECT_EQ(Read(r.fileName), Text(content).substr(0, c.copied));
        ++record;
    }
}

// A deleted file whose clusters another file took was reported recovered with that file's bytes.
// The taken ranges are zeros in place, and the file is incomplete, saying how many bytes and, for
// a deleted file written later, which record took them. Which wrote later is told by the records'
// $LogFile sequence numbers, or else by the change and written times together.
TEST_F(RecovererTest, ClustersAnotherFileTookAreZerosAndReported) {
    const std::uint64_t early = leapDay, late = leapDay + 3600 * ticksPerSecond;
    struct File {
        // The times are NTFS ticks. A value of 1 stands at the very start of that scale and so is
        // older than `early` and `late`; a log sequence number of 0 leaves the decision to the
        // times.
        std::uint64_t created, modified, changed, logSequence;
        std::vector<Extent> runs;
    };
    struct Case {
        const char* what;
        File a, b;                      // b = none: no second deleted file
        bool live;                      // $Bitmap marks a's clusters 2 and 3 in use
        Reason whyA, whyB;
        std::uint64_t overwrittenA, overwrittenB;  // clusters
    };
    const std::vector<Extent> eight = {{8, dataLcn}}, lastFour = {{4, dataLcn + 4}}, none;
    // By the times, a file is the later one if its change time and also its creation or
    // modification time are later. A later change time alone leaves it open, and both files then
    // lose the shared clusters. Log sequence numbers settle the order where the times do not
    // contradict them: 300 against 500 makes b the later one though its creation and modification
    // times are old, while 500 against 300 with later times on b leaves it open again.
    const Case cases[] = {
        {"a live file took two clusters", {1, early, early, 0, eight}, {}, true, Reason::ClustersInUse, Reason::None, 2, 0},
        {"a later deleted file took the last four", {1, early, early, 0, eight}, {1, late, late, 0, lastFour}, false,
         Reason::ClustersReclaimed, Reason::None, 4, 0},
        {"a copy: old modification time, new creation time", {1, early, early, 0, eight}, {late, 1, late, 0, lastFour},
         false, Reason::ClustersReclaimed, Reason::None, 4, 0},
        {"the earlier file is b", {1, late, late, 0, eight}, {1, early, early, 0, lastFour}, false, Reason::None,
         Reason::ClustersReclaimed, 0, 4},
        {"the times cannot tell", {1, early, early, 0, eight}, {early, 1, early, 0, lastFour}, false,
         Reason::ClustersShared, Reason::ClustersShared, 4, 4},
        {"b written later, given old times by a tool", {1, early, early, 0, eight}, {1, 1, late, 0, lastFour}, false,
         Reason::ClustersShared, Reason::ClustersShared, 4, 4},
        {"the log sequence numbers tell, whatever a tool set", {1, early, early, 300, eight},
         {1, 1, late, 500, lastFour}, false, Reason::ClustersReclaimed, Reason::None, 4, 0},
        {"the log sequence numbers against the change times", {1, early, early, 500, eight},
         {late, late, late, 300, lastFour}, false, Reason::ClustersShared, Reason::ClustersShared, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestVolume v(Geometry());
        // Assigning into the member clears the records and clusters of the case before, and keeps
        // the object the recoverer's factory refers to in its place.
        volume = v;
        // A recoverer reads $Bitmap once, for its run on one volume: each case is a run of its own.
        recoverer.emplace([this] { return std::make_unique<ntfs::VolumeReader>(volume.Device()); }, *folder);
        PutBitmap(volume, bitmapLcn, c.live ? std::initializer_list<std::pair<std::uint64_t, std::uint64_t>>{{dataLcn + 2, 2}}
                                            : std::initializer_list<std::pair<std::uint64_t, std::uint64_t>>{});
        const Bytes content = Pattern(8 * C - 3, 7);
        // Only a's content is written. b maps the last four of a's clusters, so where b counts as
        // the later file, it comes back with a's bytes from 4 * C on.
        Place(volume, c.a.runs, content);
        // Writes a deleted file with times and a log sequence number of its own. The change time
        // is patched into the finished attribute because StandardInfo is given only the creation
        // and modification times.
        auto put = [&](ntfs::RecordNumber record, std::u16string_view name, const File& f, std::size_t size) {
            Record r;
            r.flags = 0;
            r.logSequence = f.logSequence;
            Bytes info = ntfs::test::StandardInfo(f.created, f.modified, 3, 0x20);
            ntfs::test::Put64(info, ntfs::stdinfo::changeTimeOffset, f.changed);
            r.Add(Resident(attr::standardInformation, info));
            r.Add(Name(name)).Add(Data(f.runs, size));
            volume.PutRecord(record, r);
        };
        put(16, u"a.bin", c.a, content.size());
        if (!c.b.runs.empty()) put(17, u"b.bin", c.b, 4 * C);

        // The scan finds which deleted files claim which clusters.
        const ClaimMap claims = ScanClaims();
        // The recoverer is given the address of a map local to this round of the loop, so it is
        // reset to null before the round ends.
        recoverer->SetClaims(&claims);

        struct Side {
            ntfs::RecordNumber record, other;
            const char16_t* name;
            Reason why;
            std::uint64_t overwritten;
            Bytes expected;
        };
        Bytes expectedA = content;
        if (c.overwrittenA) {
            // A live file takes clusters 2 and 3 from the middle, so a's data goes on after the
            // zeros. A deleted b takes everything from cluster 4 to a's end.
            const std::size_t from = c.live ? 2 * C : 4 * C;
            std::fill_n(expectedA.begin() + static_cast<std::ptrdiff_t>(from), c.overwrittenA == 4 ? content.size() - from : 2 * C, 0);
        }
        std::vector<Side> sides = {{16, 17, u"a.bin", c.whyA, c.overwrittenA, expectedA}};
        if (!c.b.runs.empty()) {
            Bytes expectedB(4 * C, 0);  // the last cluster's tail past a's end is zeros
            if (!c.overwrittenB) std::copy(content.begin() + 4 * C, content.end(), expectedB.begin());
            sides.push_back({17, 16, u"b.bin", c.whyB, c.overwrittenB, expectedB});
        }
        for (const Side& side : sides) {
            const RecoveryResult r = Recover(side.record, side.name);
            EXPECT_EQ(r.outcome, side.why == Reason::None ? Outcome::Recovered : Outcome::Incomplete) << side.record;
            EXPECT_EQ(r.reason, side.why) << side.record;
            // Lost bytes are counted, not clusters. a ends 3 bytes short of its eighth cluster, so
            // losing four clusters costs it 4 * C - 3 bytes, while b fills its four clusters and
            // loses 4 * C.
            const std::uint64_t bytes = side.overwritten * C - (side.record == 16 && side.overwritten == 4 ? 3 : 0);
            EXPECT_EQ(r.overwritten, bytes) << side.record;
            EXPECT_EQ(r.zeroFilled, bytes) << side.record;
            // Another record can be named only when a claim was found in the scan. $Bitmap tells
            // that a cluster is in use but not by which file, so with ClustersInUse the field
            // stays at noRecord.
            EXPECT_EQ(r.overwrittenBy, side.why == Reason::ClustersReclaimed || side.why == Reason::ClustersShared
                                           ? side.other
                                           : ntfs::noRecord)
                << side.record;
            const std::string got = Read(r.fileName);
            EXPECT_TRUE(got == Text(side.expected)) << side.record;
            // Frees the name for the next case, which recovers an a.bin and perhaps a b.bin into
            // the same folder.
            fs::remove(outPath + "/" + r.fileName);
        }
        recoverer->SetClaims(nullptr);
    }
}

// Every non-resident attribute of a later deleted record claims its clusters, not only the
// unnamed data of the files a scan lists: a folder's index blocks, a named stream, an extent in
// an extension record (for its base file). Clusters past a stream's initialized size hold none of
// its bytes: a file that took them takes nothing, and one that lost them lost nothing.
TEST_F(RecovererTest, EveryAttributeClaimsTheClustersItsInitializedBytesLieIn) {
    const std::uint64_t early = leapDay, late = leapDay + 3600 * ticksPerSecond;
    auto info = [](std::uint64_t time) {
        Bytes v = ntfs::test::StandardInfo(time, time, 3, 0x20);
        return Resident(attr::standardInformation, v);
    };
    // An attribute of any type or name over clusters 4 to 7 of a.bin's eight. Its own VCNs run
    // from 0 to 3 and its sizes cover the four clusters in full.
    auto lastFour = [](std::uint32_t type, std::u16string name = {}) {
        return NonResident({.type = type, .runList = RunList({{4, dataLcn + 4}}), .lastVcn = 3,
                            .allocatedSize = 4 * C, .realSize = 4 * C, .name = std::move(name)});
    };
    struct Case {
        const char* what;
        std::function<void(TestVolume&)> later;  // records 17 and up, written after a.bin
        std::uint64_t initializedA;
        Reason why;
        std::uint64_t overwritten;  // bytes
    };
    const Case cases[] = {
        {"a deleted folder's index blocks",
         [&](TestVolume& v) {
             Record r;
             r.flags = ntfs::record::directory;
             r.Add(info(late)).Add(Name(u"folder")).Add(lastFour(attr::indexAllocation, u"$I30"));
             v.PutRecord(17, r);
         },
         8 * C - 3, Reason::ClustersReclaimed, 4 * C - 3},
        {"a deleted file's named stream",
         [&](TestVolume& v) {
             Record r;
             r.flags = 0;
             r.Add(info(late)).Add(Name(u"b.bin")).Add(lastFour(attr::data, u"side"));
             v.PutRecord(17, r);
         },
         8 * C - 3, Reason::ClustersReclaimed, 4 * C - 3},
        {"an extent in a deleted extension record",
         [&](TestVolume& v) {
             // The base record has times and a name but no extent, so the claim on the clusters
             // can come only from record 18. The extension has no times of its own; both records
             // carry log sequence number 900 against a.bin's 100, which agrees with the base
             // record's later times.
             Record base;
             base.flags = 0;
             base.logSequence = 900;
             base.Add(info(late)).Add(Name(u"b.bin"));
             v.PutRecord(17, base);
             Record extension;
             extension.flags = 0;
             extension.baseRecord = 17;
             extension.logSequence = 900;
             extension.Add(NonResident({.runList = RunList({{4, dataLcn + 4}}), .firstVcn = 4, .lastVcn = 7}));
             v.PutRecord(18, extension);
         },
         8 * C - 3, Reason::ClustersReclaimed, 4 * C - 3},
        {"a later file's clusters past its initialized size",
         [&](TestVolume& v) {
             Bytes data = lastFour(attr::data);
             // With nothing initialized, the later file wrote none of its bytes to the four
             // clusters. They still hold a.bin's data, which must come back whole.
             ntfs::test::Put64(data, attr::initializedSizeOffset, 0);
             Record r;
             r.flags = 0;
             r.Add(info(late)).Add(Name(u"b.bin")).Add(data);
             v.PutRecord(17, r);
         },
         8 * C - 3, Reason::None, 0},
        {"a.bin's own clusters past its initialized size, a live file's now",
         [&](TestVolume& v) { PutBitmap(v, bitmapLcn, {{dataLcn + 4, 4}}); }, 4 * C, Reason::None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestVolume v(Geometry());
        volume = v;
        recoverer.emplace([this] { return std::make_unique<ntfs::VolumeReader>(volume.Device()); }, *folder);
        PutBitmap(volume, bitmapLcn, {});
        const Bytes content = Pattern(8 * C - 3, 7);
        Place(volume, {{8, dataLcn}}, content);
        Bytes data = Data({{8, dataLcn}}, content.size());
        ntfs::test::Put64(data, attr::initializedSizeOffset, c.initializedA);
        Record a;
        a.flags = 0;
        a.logSequence = 100;
        a.Add(info(early)).Add(Name(u"a.bin")).Add(data);
        volume.PutRecord(16, a);
        // Runs last because one case puts its own bitmap, which has to replace the empty one from
        // above. That case marks clusters 4 to 7 as in use, but a.bin's initialized bytes end at
        // cluster 4, so nothing counts as overwritten.
        c.later(volume);

        const ClaimMap claims = ScanClaims();
        recoverer->SetClaims(&claims);
        const RecoveryResult r = Recover(16, u"a.bin");
        EXPECT_EQ(r.outcome, c.why == Reason::None ? Outcome::Recovered : Outcome::Incomplete);
        EXPECT_EQ(r.reason, c.why);
        EXPECT_EQ(r.overwritten, c.overwritten);
        Bytes expected = content;
        // Two different reasons lead to zeros. Overwritten clusters start at 4 * C; otherwise the
        // zeros start at a.bin's initialized size and are not counted as lost. Where that size is
        // the whole file, the range is empty and the content must be untouched.
        const std::size_t zeroFrom = c.overwritten ? 4 * C : c.initializedA;
        std::fill(expected.begin() + static_cast<std::ptrdiff_t>(std::min(zeroFrom, expected.size())), expected.end(), 0);
        EXPECT_TRUE(Read(r.fileName) == Text(expected));
        fs::remove(outPath + "/" + r.fileName);
        recoverer->SetClaims(nullptr);
    }
}

TEST_F(RecovererTest, UnreadableClustersBecomeZerosInPlace) {
    // 300 clusters over three 64 KiB pieces and a partial one; the bad clusters lie past the
    // device's end.
    const std::size_t size = 300 * C - 77;
    struct Case {
        const char* what;
        std::uint64_t firstBad, badCount;
        std::uint64_t zeroFilled;
    };
    // A piece holds 128 clusters: cluster 130 lies inside the second piece with good clusters on
    // both sides, and 127 to 129 need zeros at the end of one piece and the start of the next. For
    // the last cluster only the C - 77 bytes the file uses count as missing.
    const Case cases[] = {
        {"the first cluster", 0, 1, C},
        {"a cluster inside the second piece", 130, 1, C},
        {"three clusters across a piece boundary", 127, 3, 3 * C},
        {"the last, partly used cluster", 299, 1, C - 77},
    };
    ntfs::RecordNumber record = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cluster n of the file lies at dataLcn + n unless it is a bad one, and no run of length 0
        // is made at either end. Three bad clusters from 127 give the runs {127, 100}, {3, 5000}
        // and {170, 230}.
        std::vector<Extent> runs;
        if (c.firstBad) runs.push_back({c.firstBad, dataLcn});
        runs.push_back({c.badCount, pastTheEnd});
        if (c.firstBad + c.badCount < 300)
            runs.push_back({300 - c.firstBad - c.badCount, dataLcn + static_cast<std::int64_t>(c.firstBad + c.badCount)});
        const Bytes content = Pattern(size, static_cast<std::uint8_t>(record));
        const std::u16string name = u"bad-" + std::u16string(1, static_cast<char16_t>(u'a' + record - 16)) + u".bin";
        PutFile(record, name, runs, content);

        const RecoveryResult r = Recover(record, name);
        EXPECT_EQ(r.outcome, Outcome::Incomplete);
        EXPECT_EQ(r.zeroFilled, c.zeroFilled);
        EXPECT_EQ(r.size, size);
        Bytes expected = content;
        const std::size_t from = c.firstBad * C;
        // The end is capped at the file's size, since the bad range of the last case reaches 77
        // bytes beyond it.
        std::fill(expected.begin() + static_cast<std::ptrdiff_t>(from),
                  expected.begin() + static_cast<std::ptrdiff_t>(std::min(size, from + c.badCount * C)), 0);
        const std::string got = Read(r.fileName);
        ASSERT_EQ(got.size(), size) << "the file keeps its size";
        EXPECT_TRUE(got == Text(expected)) << "zeros at the unreadable range only, nothing shifted";
        ++record;
    }
}

// A run list ending in one sparse run of 2^38 clusters was written in 64 KiB steps for hours.
// Whatever is known without reading takes one step, however large: a hole, bytes past the
// initialized size, clusters past the device's end. Into tmpfs, which holds files of any size.
TEST_F(RecovererTest, WhatNeedsNoReadingTakesOneStepWhateverItsSize) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a tmpfs";
    const std::string big = scratch / "big";
    fs::create_directory(big);
    // With 4 MiB of room, a recovery that wrote the zeros out instead of leaving holes would soon
    // fill the mount and fail.
    ASSERT_EQ(::mount("tmpfs", big.c_str(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
    // Unmounts on every way out, a failed assertion included. It is declared before the output
    // folder and the recoverer, so it runs after both have been destroyed, and the lazy unmount
    // does not fail if something still holds a file open.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{big};
    int error = 0;
    auto target = os::OutputFolder::Open(big, &error);
    ASSERT_TRUE(target) << error;
    Recoverer into([this] { return std::make_unique<ntfs::VolumeReader>(volume.Device()); }, *target);

    constexpr std::uint64_t huge = std::uint64_t{1} << 38;  // clusters: 128 TiB
    struct Case {
        const char* what;
        std::vector<Extent> runs;
        std::uint64_t initialized;  // 0: the whole size
        std::uint64_t unreadable;
        // Compression is set up by hand below: the unit is stored as a power of two, so 2 means 4
        // clusters. A unit with all four clusters mapped is stored as it is, and one that is
        // wholly sparse is zeros.
        bool compressed = false;  // in units of 4 clusters, the first stored whole
    };
    const Case cases[] = {
        {"a sparse run at the end", {{2, dataLcn}, {huge, ntfs::test::sparse}}, 0, 0},
        {"a sparse run between data", {{1, dataLcn}, {huge, ntfs::test::sparse}, {1, dataLcn + 1}}, 0, 0},
        {"clusters past the initialized size", {{2, dataLcn}, {huge, dataLcn + 2}}, 2 * C, 0},
        {"clusters past the device's end", {{2, dataLcn}, {huge, pastTheEnd}}, 0, huge * C},
        {"compression units that are all sparse", {{4, dataLcn}, {huge - 2, ntfs::test::sparse}}, 0, 0, true},
    };
    ntfs::RecordNumber record = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The runs of each case add up to huge + 2 clusters, the compressed one as 4 + (huge - 2),
        // so one size serves them all and the last cluster is at the same offset everywhere.
        const std::uint64_t size = (huge + 2) * C;
        Bytes data = Data(c.runs, size);
        if (c.initialized) ntfs::test::Put64(data, attr::realSizeOffset + 8, c.initialized);
        if (c.compressed) {
            ntfs::test::Put16(data, attr::flagsOffset, attr::flagCompressed);
            ntfs::test::Put16(data, attr::compressionUnitOffset, 2);
        }
        const std::u16string name = u"sparse-" + std::u16string(1, static_cast<char16_t>(u'a' + record - 16));
        volume.PutRecord(record, Deleted(name, {data}));
        const Bytes head = Pattern(C, static_cast<std::uint8_t>(record)), tail = Pattern(C, 0x80);
        volume.WriteCluster(dataLcn, head);
        volume.WriteCluster(dataLcn + 1, tail);
        std::uint64_t steps = 0;
        // The callback is called as the copy advances and ends it by returning false, here at its
        // 64th call. A copy going through the hole in small steps therefore ends as Stopped after
        // moments rather than running for hours.
        const RecoveryResult r = into.Recover(record, name, [&](std::uint64_t, std::uint64_t) { return ++steps < 64; });
        ++record;
        ASSERT_NE(r.reason, Reason::Stopped) << "still going after " << steps << " steps";
        EXPECT_EQ(r.outcome, c.unreadable ? Outcome::Incomplete : Outcome::Recovered) << static_cast<int>(r.reason);
        EXPECT_EQ(r.size, size);
        // The size of a hole counts as copied, even where its clusters lie past the device's end;
        // those are reported in `unreadable` as well.
        EXPECT_EQ(r.copied, size);
        EXPECT_EQ(r.unreadable, c.unreadable);
        EXPECT_LE(steps, 4u);
        struct stat st {};
        ASSERT_EQ(::stat((big + "/" + r.fileName).c_str(), &st), 0);
        EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), size);
        // st_blocks counts units of 512 bytes whatever the file system's block size is. This is
        // what tells a real hole from zeros that were written.
        EXPECT_LE(st.st_blocks * 512, 64 * 1024) << "holes take no room";
        // The clusters that hold data come back at their own offsets.
        std::string first(C, '\0'), last(C, '\0');
        const int fd = ::open((big + "/" + r.fileName).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pread(fd, first.data(), C, 0), static_cast<ssize_t>(C));
        EXPECT_EQ(::pread(fd, last.data(), C, static_cast<off_t>(size - C)), static_cast<ssize_t>(C));
        ::close(fd);
        EXPECT_EQ(first, Text(head));
        // Only the case with three runs ends in a cluster that holds data, the one at dataLcn + 1.
        // In the others the file ends in a hole, past the initialized size or past the device, and
        // its last cluster reads as zeros.
        EXPECT_EQ(last, c.runs.size() == 3 ? Text(tail) : std::string(C, '\0'));
    }
}

// A hole the target cannot hold is a write failure with its errno, as any other is: the
// kernel's limit on a file's size, or a size no file can have.
TEST_F(RecovererTest, AHoleTooLargeForTheTargetIsAWriteFailure) {
    const std::uint64_t kernelLimited = (std::uint64_t{1} << 20) + 2;  // clusters past a 1 MiB limit
    // 2^54 clusters of 512 bytes are 2^63 bytes, one more than a signed 64-bit file offset can
    // express, so this file fails without any limit being set.
    const std::uint64_t pastOffT = (std::uint64_t{1} << 54) + 2;        // 2^63 bytes and a bit
    volume.PutRecord(16, Deleted(u"limited.bin", {Data({{2, dataLcn}, {kernelLimited - 2, ntfs::test::sparse}},
                                                       kernelLimited * C)}));
    volume.PutRecord(17, Deleted(u"endless.bin", {Data({{2, dataLcn}, {pastOffT - 2, ntfs::test::sparse}},
                                                       pastOffT * C)}));
    Place(volume, {{2, dataLcn}}, Pattern(2 * C));
    std::uint64_t steps = 0;
    const RecoveryResult endless =
        recoverer->Recover(17, u"endless.bin", [&](std::uint64_t, std::uint64_t) { return ++steps < 64; });
    EXPECT_EQ(endless.outcome, Outcome::Failed);
    EXPECT_EQ(endless.reason, Reason::WriteFailed);
    EXPECT_EQ(endless.error, EFBIG);
    // The limit is set in a child process because it applies to the whole process and would hit
    // the tests after this one. Ignoring SIGXFSZ makes the oversized file fail with EFBIG instead
    // of killing the child, and _Exit skips the destructors, so the child does not remove the
    // scratch directory the parent still needs.
    EXPECT_EXIT(
        {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 1 << 20;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const RecoveryResult r = Recover(16, u"limited.bin");
            std::fprintf(stderr, "outcome %d, reason %d, error %d\n", static_cast<int>(r.outcome),
                         static_cast<int>(r.reason), r.error);
            std::_Exit(r.outcome == Outcome::Failed && r.reason == Reason::WriteFailed && r.error == EFBIG ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_TRUE(Listing().empty());
}

TEST_F(RecovererTest, AFailingWriteLeavesNoFileBehind) {
    const Bytes content = Pattern(150 * 1024);
    // 150 KiB in 300 clusters is two full pieces and a partial one. The limit of 100000 bytes
    // falls inside the second piece, so the failure comes when there is already data in the file.
    PutFile(16, u"big.bin", {{300, dataLcn}}, content);
    // The child may write 100000 bytes: the second piece is cut short, the third refused.
    EXPECT_EXIT(
        {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 100000;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const RecoveryResult r = Recover(16, u"big.bin");
            const bool left = fs::exists(outPath + "/big.bin");
            std::fprintf(stderr, "outcome %d, file left %d, reason %d, error %d\n", static_cast<int>(r.outcome), left,
                         static_cast<int>(r.reason), r.error);
            std::_Exit(r.outcome == Outcome::Failed && r.fileName.empty() && !left && r.reason == Reason::WriteFailed &&
                               r.error == EFBIG
                           ? 0
                           : 1);
        },
        testing::ExitedWithCode(0), "");
    // The child worked in the same directory on disk, so the parent can see here whatever it left,
    // under any name.
    EXPECT_TRUE(Listing().empty());
}

TEST_F(RecovererTest, StoppingLeavesNoFileBehind) {
    PutFile(16, u"big.bin", {{300, dataLcn}}, Pattern(150 * 1024));
    // Returning false at the first call ends the copy at the earliest point at which the caller
    // can.
    const RecoveryResult r = recoverer->Recover(16, u"big.bin", [](std::uint64_t, std::uint64_t) { return false; });
    EXPECT_EQ(r.outcome, Outcome::Failed);
    EXPECT_TRUE(Listing().empty());
}

TEST_F(RecovererTest, NeverOverwritesOrFollowsWhatIsInTheFolder) {
    os::test::ScratchDir elsewhere;
    elsewhere.Write("target", "outside");
    scratch.Write("out/report.txt", "keep me");
    // A link to an existing file and a dangling one fail in different ways: writing through the
    // first would replace the outside file's content, and creating through the second would make a
    // new file outside the folder.
    fs::create_symlink(elsewhere / "target", outPath + "/photo.jpg");
    fs::create_symlink(elsewhere / "nothing-here", outPath + "/dangling.bin");
    const Bytes content = Pattern(3000);
    PutFile(16, u"report.txt", {{6, dataLcn}}, content);
    PutFile(17, u"photo.jpg", {{6, dataLcn}}, content);
    PutFile(18, u"dangling.bin", {{6, dataLcn}}, content);

    EXPECT_EQ(Recover(16, u"report.txt").fileName, "report (2).txt");
    EXPECT_EQ(Recover(17, u"photo.jpg").fileName, "photo (2).jpg");
    EXPECT_EQ(Recover(18, u"dangling.bin").fileName, "dangling (2).bin");
    // The same row twice gives a second file, not a replaced one.
    EXPECT_EQ(Recover(16, u"report.txt").fileName, "report (3).txt");

    EXPECT_EQ(Read("report.txt"), "keep me");
    EXPECT_EQ(elsewhere.Read("target"), "outside");
    EXPECT_FALSE(fs::exists(elsewhere / "nothing-here"));
    for (const char* name : {"report (2).txt", "report (3).txt", "photo (2).jpg", "dangling (2).bin"})
        EXPECT_EQ(Read(name), Text(content)) << name;
    // The three entries that were there before and the four recovered files, with no temporary
    // file left over.
    EXPECT_EQ(Listing().size(), 7u);
}

TEST_F(RecovererTest, StoredNamesBecomeSafeNamesInsideTheFolder) {
    // A file name may take 255 bytes, which UTF-16 names exceed once they are UTF-8. Each 日 takes
    // 3 bytes, so 83 of them and ".txt" make 253, and one more would make 256; the extension is
    // kept and the stem is cut. The emoji name has 255 UTF-16 units, the most NTFS allows; at 4
    // bytes each, 63 emoji make 252 and a 64th would make 256, so the closing x is lost as well.
    const std::u16string cjk(250, u'日');
    std::u16string emoji;
    for (int i = 0; i < 127; ++i) emoji += u"\U0001F600";
    emoji += u"x";
    std::string cjkCut;
    for (int i = 0; i < 83; ++i) cjkCut += "日";  // 249 bytes; with ".txt", 253 of at most 255
    std::string emojiCut;
    for (int i = 0; i < 63; ++i) emojiCut += "\U0001F600";  // 252 bytes, no sequence split
    struct Case {
        std::u16string stored;
        std::string file;
    };
    // A slash or a NUL becomes an underscore, and half a surrogate pair becomes U+FFFD. "." and
    // ".." get an underscore in front because they would name folders, while "../up.txt" needs
    // none once its slash is replaced. The name with a NUL is built with its length, 10, or it
    // would end at the NUL.
    const Case cases[] = {
        {u"a/b.txt", "a_b.txt"},
        {u"../up.txt", ".._up.txt"},
        {u"/abs", "_abs"},
        {u".", "_."},
        {u"..", "_.."},
        {std::u16string(u"nul\0inside", 10), "nul_inside"},
        {u"half\xD800.txt", "half\uFFFD.txt"},
        {u"\xDC00", "\uFFFD"},
        {cjk + u".txt", cjkCut + ".txt"},
        {emoji, emojiCut},
    };
    ntfs::RecordNumber record = 16;
    std::set<std::string> expected;
    for (const Case& c : cases) {
        const Bytes content = Pattern(10 + record);
        volume.PutRecord(record, Deleted(c.stored, {Resident(attr::data, content)}));
        const RecoveryResult r = Recover(record, c.stored);
        EXPECT_EQ(r.outcome, Outcome::Recovered) << c.file << ": " << static_cast<int>(r.reason);
        EXPECT_EQ(r.fileName, c.file);
        EXPECT_EQ(Read(c.file), Text(content)) << c.file;
        expected.insert(c.file);
        ++record;
    }
    EXPECT_EQ(Listing(), expected);
    EXPECT_EQ(Listing(scratch.Path().string()), std::set<std::string>{"out"}) << "nothing lands beside the folder";
}

TEST_F(RecovererTest, NoUnnamedStreamMeansNoFile) {
    // A record that has only a named stream is not an empty file: an empty unnamed stream is
    // recovered as a file of 0 bytes, but a missing one is a failure and must not leave such a
    // file.
    volume.PutRecord(16, Deleted(u"side-only.txt", {Resident(attr::data, Pattern(30), u"Zone.Identifier")}));
    volume.PutRecord(17, Deleted(u"no-data.txt"));
    for (auto [record, name] : {std::pair{16, u"side-only.txt"}, std::pair{17, u"no-data.txt"}}) {
        const RecoveryResult r = Recover(record, name);
        EXPECT_EQ(r.outcome, Outcome::Failed);
        EXPECT_EQ(r.reason, Reason::NoUnnamedStream);
    }
    EXPECT_TRUE(Listing().empty());
}

TEST_F(RecovererTest, ARecordChangedSinceTheScanIsNotCopied) {
    const Bytes content = Pattern(3000);
    Place(volume, {{6, dataLcn}}, content);
    struct Case {
        const char* what;
        std::uint16_t flags;
        std::u16string name;
        std::uint32_t fileAttributes;
        Reason reason;
    };
    // Each case changes one thing about the record and leaves the clusters and the run list in
    // order, so the data could be copied and only the check of the record refuses it.
    const Case cases[] = {
        {"in use again", ntfs::record::inUse, u"lost.txt", 0x20, Reason::InUse},
        {"a directory now", ntfs::record::directory, u"lost.txt", 0x20, Reason::DirectoryNow},
        {"under another name", 0, u"other.txt", 0x20, Reason::NameChanged},
        {"encrypted now", 0, u"lost.txt", 0x4000, Reason::FileEncrypted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record now;
        now.flags = c.flags;
        now.Add(Resident(attr::standardInformation, ntfs::test::StandardInfo(1, leapDay, 3, c.fileAttributes)))
            .Add(Name(c.name))
            .Add(Data({{6, dataLcn}}, content.size()));
        volume.PutRecord(16, now);
        const RecoveryResult r = Recover(16, u"lost.txt");
        EXPECT_EQ(r.outcome, Outcome::Failed);
        EXPECT_EQ(r.reason, c.reason);
    }
    // Wiped: no longer a file record at all.
    volume.Write(volume.RecordOffset(16), Bytes(C * 2));
    // The reason is left open here: with the record's 1024 bytes zeroed there is nothing to
    // compare, and it matters only that the recovery fails and makes no file.
    EXPECT_EQ(Recover(16, u"lost.txt").outcome, Outcome::Failed);
    EXPECT_TRUE(Listing().empty());
}

TEST_F(RecovererTest, TheFileTakesTheStoredModificationTime) {
    // A local zone two hours from UTC shows a mistaken conversion.
    const char* saved = std::getenv("TZ");
    // The value is copied into a string because the pointer from getenv may not survive the setenv
    // below. In POSIX notation "XXX-02" is a zone two hours ahead of UTC.
    const std::optional<std::string> tz = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("TZ", "XXX-02", 1);
    ::tzset();
    PutFile(16, u"dated.bin", {{2, dataLcn}}, Pattern(700));
    const RecoveryResult r = Recover(16, u"dated.bin");
    // The zone is restored before the first assertion, since an ASSERT that fails leaves the test
    // at once and would leave the wrong zone to the tests after it.
    tz ? ::setenv("TZ", tz->c_str(), 1) : ::unsetenv("TZ");
    ::tzset();

    ASSERT_EQ(r.outcome, Outcome::Recovered);
    struct stat st {};
    ASSERT_EQ(::stat((outPath + "/dated.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, leapDaySeconds);
    // NTFS counts time in steps of 100 ns, so the fraction must survive to that digit; a
    // conversion by way of whole seconds would lose it.
    EXPECT_EQ(st.st_mtim.tv_nsec, 123'456'700);
}

TEST_F(RecovererTest, AStreamSplitOverExtensionRecordsComesBackWhole) {
    // VCNs 0..49 in the base record, 50..99 in record 21, 100..149 in record 22; the list names
    // record 22's extent before record 21's, and the clusters lie out of disk order.
    const std::size_t size = 150 * C - 33;
    const Bytes content = Pattern(size, 5);
    const std::vector<Extent> first = {{50, dataLcn + 400}}, second = {{50, dataLcn}}, third = {{20, dataLcn + 200}, {30, dataLcn + 100}};
    Place(volume, first, content);
    Place(volume, second, content, 50);
    Place(volume, third, content, 100);
    // The order of the list puts VCN 100 before VCN 50, so a reader that joined the extents as
    // listed would swap the last two thirds of the file. They have to be put in order by their
    // first VCN.
    const Bytes list = ntfs::test::Concat({ListEntry(attr::standardInformation, 20), ListEntry(attr::fileName, 20),
                                           ListEntry(attr::data, 20, 0), ListEntry(attr::data, 22, 100),
                                           ListEntry(attr::data, 21, 50)});
    Record base;
    base.flags = 0;
    base.Add(Resident(attr::standardInformation, ntfs::test::StandardInfo(1, leapDay, 3, 0x20)));
    base.Add(Resident(attr::attributeList, list));
    base.Add(Name(u"split.bin"));
    // States the size of the whole stream, although the runs in this record map only the first 50
    // of its 150 clusters.
    base.Add(Data(first, size));
    volume.PutRecord(20, base);
    for (auto [record, runs, vcn] : {std::tuple{21, second, 50}, std::tuple{22, third, 100}}) {
        Record extension;
        extension.flags = 0;
        extension.baseRecord = 20;
        // An extent with a first VCN above 0 carries no sizes, so the 0 passed here is not stated
        // anywhere; the base record's sizes hold for the stream.
        extension.Add(Data(runs, 0, vcn));
        volume.PutRecord(record, extension);
    }

    // The scan lists the base record alone, with the whole stream's size.
    ntfs::VolumeReader reader(volume.Device());
    Scanner scanner(reader, u"");
    std::vector<ntfs::RecordNumber> listed;
    // The scanner writes into `row` as it steps on, so the listed row is copied to `split` before
    // the next step can change it.
    ScanRow row, split;
    for (Scanner::Step s; (s = scanner.Next(row)) != Scanner::Step::End;)
        if (s == Scanner::Step::Listed) {
            listed.push_back(row.record);
            split = row;
        }
    EXPECT_EQ(listed, std::vector<ntfs::RecordNumber>{20});
    EXPECT_EQ(split.size, size);

    const RecoveryResult r = Recover(20, u"split.bin");
    EXPECT_EQ(r.outcome, Outcome::Recovered) << static_cast<int>(r.reason);
    const std::string got = Read("split.bin");
    ASSERT_EQ(got.size(), size);
    EXPECT_TRUE(got == Text(content));
}

TEST_F(RecovererTest, ABatchIsNamedWhenWholeAndSettledOnceOnStorage) {
    const Bytes content = Pattern(100 * 1024);
    PutFile(16, u"a.bin", {{200, dataLcn}}, content);
    volume.PutRecord(17, Deleted(u"b.txt", {Resident(attr::data, Pattern(40))}));
    std::optional<Recoverer> batch;
    batch.emplace([this] { return std::make_unique<ntfs::VolumeReader>(volume.Device()); }, *folder, true,
                  Recoverer::WriteBack::Batch);
    const RecoveryResult a = batch->Recover(16, u"a.bin");
    const RecoveryResult b = batch->Recover(17, u"b.txt");
    // In batch mode the outcome is not final after Recover: the result is pending and has no file
    // name yet. Callers must take both from Settle.
    EXPECT_TRUE(a.pending && b.pending) << "a file counts only once it is on storage";
    EXPECT_TRUE(a.fileName.empty() && b.fileName.empty());
    int error = 0;
    if (auto probe = folder->CreateUnnamed(&error)) {
        EXPECT_EQ(Listing(), (std::set<std::string>{"a.bin", "b.txt"})) << "each file is named once it is whole";
    }
    // Settle returns the results in the order in which the files were recovered, and hands out
    // each one once, so a second call with nothing recovered in between gives an empty list.
    const std::vector<RecoveryResult> settled = batch->Settle();
    ASSERT_EQ(settled.size(), 2u);
    EXPECT_EQ(settled[0].outcome, Outcome::Recovered);
    EXPECT_FALSE(settled[0].pending);
    EXPECT_EQ(settled[0].fileName, "a.bin");
    EXPECT_EQ(settled[1].fileName, "b.txt");
    EXPECT_TRUE(Read("a.bin") == Text(content));
    EXPECT_TRUE(batch->Settle().empty());
    // Files still pending when the recoverer goes are settled, not lost.
    batch->Recover(16, u"a.bin");
    // Destroying the recoverer settles what is pending. The first a.bin is still in the folder, so
    // this copy has to show up as "a (2).bin".
    batch.reset();
    EXPECT_TRUE(Read("a (2).bin") == Text(content));
}

// A folder on faultfs, where the kernel's own write and write-back errors can be made; it has
// no unnamed files, so files are made under their names and removed when they fail.
TEST_F(RecovererTest, AFileWhoseDataDoesNotReachStorageIsFailedAndRemoved) {
    fs::create_directory(scratch / "backing");
    fs::create_directory(scratch / "mnt");
    ::test::FaultFs faults(scratch / "backing", scratch / "mnt");
    if (!faults.Mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
    const Bytes big = Pattern(150 * 1024);
    PutFile(16, u"a.bin", {{10, dataLcn}}, Pattern(5000));
    PutFile(17, u"b.bin", {{300, dataLcn + 10}}, big);
    volume.PutRecord(18, Deleted(u"c.txt", {Resident(attr::data, Pattern(40))}));
    // The last number of a rule is the errno to fail with: 5 is EIO, 28 ENOSPC and 4 EINTR. The
    // write rules hit byte 70000, which lies in the second 64 KiB piece, so the first piece is
    // already in the file and has to be removed with it.
    const struct {
        const char* rules;
        Reason reason;
        int error;
    } cases[] = {
        {"fsync b.bin 5\n", Reason::WriteBackFailed, EIO},
        {"fsync b.bin 28\n", Reason::WriteBackFailed, ENOSPC},
        {"flush b.bin 5\n", Reason::WriteBackFailed, EIO},
        {"write b.bin 70000 1 28\n", Reason::WriteFailed, ENOSPC},
        // A server that answers EINTR to every retry.
        {"write b.bin 70000 1 4\n", Reason::WriteFailed, EINTR},
        {"fsync b.bin 4\n", Reason::WriteBackFailed, EINTR},
    };
    int n = 0;
    for (const auto mode : {Recoverer::WriteBack::EachFile, Recoverer::WriteBack::Batch}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.rules) + (mode == Recoverer::WriteBack::Batch ? " batch" : " each file"));
            // A folder of its own for each round, so that files kept from earlier rounds cannot
            // push the names to numbered ones.
            const std::string out = scratch / "mnt" + "/out" + std::to_string(++n);
            fs::create_directory(out);
            int error = 0;
            auto target = os::OutputFolder::Open(out, &error);
            ASSERT_TRUE(target) << error;
            faults.SetRules(c.rules);
            Recoverer r([this] { return std::make_unique<ntfs::VolumeReader>(volume.Device()); }, *target, true, mode);
            // A braced list is evaluated from left to right, so the failing b.bin comes between
            // two sound files, one made before the failure and one after.
            std::vector<RecoveryResult> results = {r.Recover(16, u"a.bin"), r.Recover(17, u"b.bin"),
                                                   r.Recover(18, u"c.txt")};
            if (mode == Recoverer::WriteBack::Batch) {
                std::vector<RecoveryResult> settled = r.Settle();
                for (RecoveryResult& result : results)
                    if (result.pending) result = settled.front(), settled.erase(settled.begin());
            }
            faults.SetRules("");
            EXPECT_EQ(results[0].outcome, Outcome::Recovered);
            EXPECT_EQ(results[2].outcome, Outcome::Recovered);
            EXPECT_EQ(results[1].outcome, Outcome::Failed);
            EXPECT_EQ(results[1].reason, c.reason);
            EXPECT_EQ(results[1].error, c.error);
            EXPECT_EQ(results[1].fileName, "");
            // The failure of one file must not cost its neighbours, even when the whole batch was
            // settled together.
            EXPECT_EQ(Listing(out), (std::set<std::string>{"a.bin", "c.txt"}));
        }
    }
    // A stop in the middle of a file removes what was written of it.
    const std::string out = scratch / "mnt/stopped";
    fs::create_directory(out);
    int error = 0;
    auto target = os::OutputFolder::Open(out, &error);
    Recoverer r([this] { return std::make_unique<ntfs::VolumeReader>(volume.Device()); }, *target);
    // The stop comes at the first call. Checking the folder from inside the callback proves that
    // there was a named file to remove, without which the empty listing below would show little.
    const RecoveryResult stopped = r.Recover(17, u"b.bin", [&](std::uint64_t, std::uint64_t) {
        EXPECT_EQ(Listing(out), std::set<std::string>{"b.bin"}) << "made under its name here";
        return false;
    });
    EXPECT_EQ(stopped.reason, Reason::Stopped);
    EXPECT_TRUE(Listing(out).empty());
}

// ext4 on a loop device over faultfs, writes of file data failing: the errors come up at
// write-back, where one flush serves the batches of several recoverers.
TEST_F(RecovererTest, OnALocalDiskAFileIsFailedThoughAnotherRecoverersFlushReportedItsError) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a loop device";
    for (const char* dir : {"backing", "mnt", "ext4"}) fs::create_directory(scratch / dir);
    ::test::FaultFs faults(scratch / "backing", scratch / "mnt");
    if (!faults.Mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
    const std::string disk = scratch / "mnt/ext4.img", mountPoint = scratch / "ext4";
    scratch.Write("backing/ext4.img", "");
    // The image is made in the backing folder and is 64 MiB long, which the second rule's range
    // below depends on. The loop device then opens it through the FUSE mount, where the rules
    // apply.
    fs::resize_file(scratch / "backing/ext4.img", 64 << 20);
    std::string loop;
    if (FILE* out = ::popen(("losetup -f --show " + disk + " 2>/dev/null").c_str(), "r")) {
        char line[64] = {};
        // losetup prints the name of the device it chose, with a newline that the loop below
        // strips. If the command fails, the name stays empty and the test is skipped.
        if (std::fgets(line, sizeof line, out)) loop = line;
        ::pclose(out);
    }
    while (!loop.empty() && loop.back() == '\n') loop.pop_back();
    if (loop.empty()) GTEST_SKIP() << "no loop device";
    // Unmounts first and then detaches the device, as a mounted one is still in use. It is
    // declared after the FUSE mount and before the recoverers, so it runs once they are gone and
    // while the image can still be reached.
    struct Undo {
        std::string loop, mountPoint;
        ~Undo() {
            std::system(("umount " + mountPoint + " 2>/dev/null; losetup -d " + loop).c_str());
        }
    } undo{loop, mountPoint};
    // Metadata lies in the first 45 blocks and the journal at 4–8 MiB; files go where writes fail.
    ASSERT_EQ(std::system(("mkfs.ext4 -q -F -b 4096 -N 64 -J size=4,location=4M " + loop + " && mount " + loop + " " +
                           mountPoint)
                              .c_str()),
              0);
    const Bytes big = Pattern(150 * 1024);
    PutFile(17, u"b.bin", {{300, dataLcn + 10}}, big);
    volume.PutRecord(18, Deleted(u"c.txt", {Resident(attr::data, Pattern(40))}));
    int error = 0;
    auto target = os::OutputFolder::Open(mountPoint, &error);
    ASSERT_TRUE(target) << error;
    // The test rests on this: where files were flushed one by one, the second recoverer's flush
    // would not take the first one's error with it.
    ASSERT_EQ(target->FlushKind(), os::OutputFolder::Flush::Together);
    // Declared before the two recoverers that are given its address, so that it outlives them;
    // they may still flush when they are destroyed.
    GroupFlush flush(*target);
    auto open = [this] { return std::make_unique<ntfs::VolumeReader>(volume.Device()); };
    Recoverer first(open, *target, true, Recoverer::WriteBack::Batch), second(open, *target, true,
                                                                           Recoverer::WriteBack::Batch);
    first.ShareFlush(&flush);
    second.ShareFlush(&flush);
    // The ranges are offset and length in bytes. 184320 is 45 blocks of 4096, and with 4009984
    // more the range ends at 4 MiB, where the journal starts; the second runs from 8 MiB to the
    // end of the 64 MiB image. The metadata before block 45 and the journal stay writable, so only
    // file data fails.
    faults.SetRules("write ext4.img 184320 4009984 5\nwrite ext4.img 8388608 58720256 5\n");
    // The data has only reached the page cache at this point, so both files look sound and are
    // pending, although the rules are already in force.
    EXPECT_TRUE(first.Recover(17, u"b.bin").pending);
    EXPECT_TRUE(second.Recover(18, u"c.txt").pending);
    // The second's flush writes both files and reports the failure; the first's flush after it
    // finds nothing new to report, so only the file's own error can tell.
    const std::vector<RecoveryResult> seconds = second.Settle(), firsts = first.Settle();
    faults.SetRules("");
    ASSERT_EQ(seconds.size(), 1u);
    EXPECT_EQ(seconds[0].reason, Reason::WriteBackFailed);
    ASSERT_EQ(firsts.size(), 1u);
    EXPECT_EQ(firsts[0].outcome, Outcome::Failed);
    EXPECT_EQ(firsts[0].reason, Reason::WriteBackFailed);
    EXPECT_EQ(firsts[0].error, EIO);
    EXPECT_FALSE(fs::exists(mountPoint + "/b.bin"));
}

}  // namespace
}  // namespace recovery

namespace recovery {
namespace {

using namespace recovery::test;

// sha256sum's digest of a file.
std::string Sha256Sum(const std::string& path) {
    std::string digest;
    if (FILE* pipe = ::popen(("sha256sum '" + path + "'").c_str(), "r")) {
        char line[128] = {};
        // The line starts with the 64 hex digits, followed by the file's name. If the command
        // gives no output the digest stays empty, and the comparison in the test fails.
        if (std::fgets(line, sizeof line, pipe)) digest.assign(line, std::min<std::size_t>(64, std::strlen(line)));
        ::pclose(pipe);
    }
    return digest;
}

TEST_F(RecovererTest, HashesAreThoseOfTheBytesWritten) {
    recoverer->SetHashes({os::ContentDigest::Kind::Sha256, os::ContentDigest::Kind::Md5});
    const Bytes abc = {'a', 'b', 'c'};
    volume.PutRecord(16, Deleted(u"abc.txt", {Resident(attr::data, abc)}));
    RecoveryResult r = Recover(16, u"abc.txt");
    using Digests = std::vector<std::pair<std::string, std::string>>;
    // The digests come in the order in which they were asked for. These are the well-known values
    // for "abc", so the hash code is checked against something other than itself.
    EXPECT_EQ(r.hashes, (Digests{{"sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                                 {"md5", "900150983cd24fb0d6963f7d28e17f72"}}));
    // Fragmented, with a hole, and a cluster that cannot be read: the zeros written are hashed too.
    const std::vector<Extent> runs = {{20, dataLcn + 40}, {3, ntfs::test::sparse}, {20, dataLcn}, {1, pastTheEnd}};
    // 20 + 3 + 20 + 1 clusters, with the hole in the middle and the unreadable cluster last,
    // partly used. Comparing with sha256sum of the finished file shows that the bytes hashed are
    // those on disk, zeros of both kinds included.
    PutFile(17, u"parts.bin", runs, Pattern(44 * C - 100));
    r = Recover(17, u"parts.bin");
    EXPECT_EQ(r.outcome, Outcome::Incomplete);
    ASSERT_EQ(r.hashes.size(), 2u);
    EXPECT_EQ(r.hashes[0].second, Sha256Sum(outPath + "/" + r.fileName));
}

TEST_F(RecovererTest, AFileReadBackAllZerosFromItsClustersIsMarkedZeroed) {
    struct Case {
        const char* what;
        std::vector<Extent> runs;  // empty: resident
        Bytes content;
        Outcome outcome;
        bool zeroed;
    };
    // A file is marked only if it was recovered whole, at least one cluster was read for it and
    // every byte read was zero. The lone 1 in the third case sits in the last cluster, so looking
    // at the start of a file is not enough. Resident and sparse zeros are the file's real content
    // and say nothing about wiped clusters.
    const Case cases[] = {
        {"every cluster zeros, as TRIM leaves them", {{3, dataLcn}}, Bytes(3 * C - 5), Outcome::Recovered, true},
        {"data", {{3, dataLcn + 10}}, Pattern(3 * C - 5), Outcome::Recovered, false},
        {"zeros but for one byte", {{3, dataLcn + 20}}, [] { Bytes b(3 * C); b[2 * C + 7] = 1; return b; }(),
         Outcome::Recovered, false},
        {"resident zeros: no clusters", {}, Bytes(100), Outcome::Recovered, false},
        {"all sparse: no clusters", {{4, ntfs::test::sparse}}, Bytes(4 * C), Outcome::Recovered, false},
        {"zeros with a cluster unreadable: incomplete", {{2, dataLcn + 30}, {1, pastTheEnd}}, Bytes(3 * C),
         Outcome::Incomplete, false},
    };
    ntfs::RecordNumber record = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string name = u"z" + std::u16string(1, static_cast<char16_t>(u'a' + record - 16));
        if (c.runs.empty())
            volume.PutRecord(record, Deleted(name, {Resident(attr::data, c.content)}));
        else
            PutFile(record, name, c.runs, c.content);
        const RecoveryResult r = Recover(record, name);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.zeroed, c.zeroed);
        ++record;
    }
}

TEST_F(RecovererTest, ARecordWhoseSequenceNumberChangedSinceTheScanIsRefused) {
    PutFile(16, u"kept.txt", {{1, dataLcn}}, Pattern(100));
    RecoveryPlace place;
    // A sequence number that differs means the record was given to another file in between, so
    // name and clusters may match by chance. The same call with the record's own number succeeds,
    // which shows that nothing else stood in the way.
    place.sequence = 2;  // the crafted record carries 1
    EXPECT_EQ(recoverer->RecoverAs(16, u"kept.txt", {}, {}, place).reason, Reason::RecordChanged);
    EXPECT_TRUE(Listing().empty());
    place.sequence = 1;
    EXPECT_EQ(recoverer->RecoverAs(16, u"kept.txt", {}, {}, place).outcome, Outcome::Recovered);
}

// Sets up the same trio of volume, folder and recoverer, but puts no $Bitmap: its tests recover
// resident streams only, which lie in the record and have no clusters to check.
class RecovererPlaceTest : public testing::Test {
protected:
    RecovererPlaceTest() : volume(ntfs::test::Geometry{.mftRecords = 48, .clusters = 256}) {
        outPath = scratch.Path() / "out";
        std::filesystem::create_directory(outPath);
        int error = 0;
        folder = os::OutputFolder::Open(outPath, &error);
        recoverer.emplace([this] { return std::make_unique<ntfs::VolumeReader>(volume.Device()); }, *folder);
    }
    ntfs::test::TestVolume volume;
    os::test::ScratchDir scratch;
    std::string outPath;
    std::unique_ptr<os::OutputFolder> folder;
    std::optional<Recoverer> recoverer;
};

TEST_F(RecovererPlaceTest, KeepsFoldersAndWritesNamedStreamsBesideTheirFile) {
    volume.PutRecord(16, Deleted(u"doc.txt", {Resident(ntfs::attr::data, ntfs::test::Pattern(30, 1)),
                                              Resident(ntfs::attr::data, ntfs::test::Pattern(12, 9), u"side")}));
    // Folder "a" exists before the recovery and holds a file, so the engine has to enter it rather
    // than make it anew, and kept.txt has to survive.
    std::filesystem::create_directories(outPath + "/a");
    scratch.Write("out/a/kept.txt", "kept");
    std::filesystem::create_directory(scratch.Path() / "elsewhere");
    std::filesystem::create_directory_symlink(scratch.Path() / "elsewhere", outPath + "/link");

    const RecoveryResult file = recoverer->Recover(16, u"doc.txt", {}, {u"/a/b/../c", u""});
    ASSERT_EQ(file.outcome, RecoveryResult::Outcome::Recovered) << static_cast<int>(file.reason);
    EXPECT_EQ(file.fileName, "a/b/_../c/doc.txt");  // ".." is made a name of its own, never a step up
    // The same folder path a second time: the folders made for the first file are used again, not
    // numbered, and the named stream becomes a file whose name adds ":side" to that of its owner.
    const RecoveryResult side = recoverer->Recover(16, u"doc.txt", {}, {u"/a/b/../c", u"side"});
    ASSERT_EQ(side.outcome, RecoveryResult::Outcome::Recovered);
    EXPECT_EQ(side.fileName, "a/b/_../c/doc.txt:side");
    const auto bytes = [&](const std::string& name) {
        const std::string text = scratch.Read("out/" + name);
        return ntfs::test::Bytes(text.begin(), text.end());
    };
    EXPECT_EQ(bytes(file.fileName), ntfs::test::Pattern(30, 1));
    EXPECT_EQ(bytes(side.fileName), ntfs::test::Pattern(12, 9));
    EXPECT_EQ(scratch.Read("out/a/kept.txt"), "kept");

    // A folder of the output that is a link is not entered; a missing stream is said as such.
    const RecoveryResult linked = recoverer->Recover(16, u"doc.txt", {}, {u"/link", u""});
    EXPECT_EQ(linked.outcome, RecoveryResult::Outcome::Failed);
    EXPECT_EQ(linked.reason, Reason::FolderFailed);
    EXPECT_TRUE(std::filesystem::is_empty(scratch.Path() / "elsewhere"));
    EXPECT_EQ(recoverer->Recover(16, u"doc.txt", {}, {u"", u"missing"}).reason, Reason::NoSuchStream);
}

// A file 46 folders deep (a path past PATH_MAX) recovered twice into the same folder: the plan
// numbered the second as "bottom (100001).txt", every lookup of the long path having failed.
TEST_F(RecovererPlaceTest, FoldersDeeperThanAnyPathArePlannedAndMadeAsAnyOther) {
    volume.PutRecord(16, Deleted(u"bottom.txt", {Resident(ntfs::attr::data, ntfs::test::Pattern(30, 3))}));
    std::u16string deep;
    // Each folder adds a slash and 100 characters, so 46 of them make 4646, beyond PATH_MAX of
    // 4096, while every single name is well within the limit for one component. Such a path can be
    // handled only folder by folder.
    for (int i = 0; i < 46; ++i) deep += u"/" + std::u16string(99, u'd') + static_cast<char16_t>(u'0' + i % 10);
    // The plan asks the output folder whether a path is taken. That lookup must also give the
    // right answer for a path too long for one system call, or the numbering goes wrong.
    RecoveryPlan plan([this](const std::string& path) { return folder->Holds(path); });
    std::vector<std::string> saved;
    for (int i = 0; i < 2; ++i) {
        // The second round asks for the same name in the same folder. The file from the first is
        // there by then, so the plan has to answer "bottom (2).txt", the first free number.
        const std::string name = plan.Name(deep, u"bottom.txt");
        const RecoveryResult r = recoverer->RecoverAs(16, u"bottom.txt", name, {}, {deep, u""});
        ASSERT_EQ(r.outcome, RecoveryResult::Outcome::Recovered) << static_cast<int>(r.reason) << " " << r.error;
        plan.Done(deep, name, true);
        plan.EndBatch(1);
        // Only the last component is compared, and the length is checked separately to make sure
        // the file really lies beyond PATH_MAX.
        saved.push_back(r.fileName.substr(r.fileName.rfind('/') + 1));
        EXPECT_GT(r.fileName.size(), std::size_t{PATH_MAX});
    }
    EXPECT_EQ(saved, (std::vector<std::string>{"bottom.txt", "bottom (2).txt"}));
}

}  // namespace
}  // namespace recovery
