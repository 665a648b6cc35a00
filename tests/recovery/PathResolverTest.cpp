#include "recovery/PathResolver.h"

#include "CraftedFiles.h"
#include "TestVolume.h"
#include "ntfs/VolumeReader.h"
#include "os/Thread.h"
#include "recovery/FolderTable.h"
#include "os/Utf16.h"

#include <gtest/gtest.h>

#include <vector>

namespace recovery {
namespace {

using namespace recovery::test;
using ntfs::test::Put16;
using ntfs::test::Record;
using ntfs::test::TestVolume;

// An empty volume of `records` file records, with room for all of them.
TestVolume Blank(std::uint32_t records) {
    ntfs::test::Geometry g;
    g.mftRecords = records;
    g.clusters = 2 * records + 200;
    return TestVolume(g);
}

constexpr std::uint16_t live = ntfs::record::inUse | ntfs::record::directory;
constexpr std::uint16_t deletedDir = ntfs::record::directory;

std::uint64_t Ref(ntfs::RecordNumber record, std::uint16_t sequence) {
    return record | std::uint64_t{sequence} << ntfs::record::referenceSequenceShift;
}

const std::uint64_t root = Ref(ntfs::sysrec::root, 5);

// Record `n`: a folder (or, with flags lacking the directory bit, a file) named `name` in the
// folder `parent`, its sequence number `sequence`.
void PutFolder(TestVolume& v, ntfs::RecordNumber n, std::uint16_t sequence, std::uint16_t flags,
               std::u16string_view name, std::uint64_t parent) {
    Record r;
    r.flags = flags;
    r.Add(Info()).Add(Resident(ntfs::attr::fileName, ntfs::test::FileName(name, 1, parent)));
    v.PutRecord(n, r);
    Put16(v.bytes(), v.RecordOffset(n) + ntfs::record::sequenceOffset, sequence);
}

TEST(PathResolver, FollowsFoldersLiveAndDeletedUpToTheRootAndOrphansBrokenChains) {
    TestVolume v = Blank(40);
    PutFolder(v, 20, 7, live, u"docs", root);
    PutFolder(v, 21, 4, deletedDir, u"old", Ref(20, 7));    // freed once since the files in it were named
    PutFolder(v, 22, 3, ntfs::record::inUse, u"now a file.txt", root);
    PutFolder(v, 23, 1, live, u"loop-a", Ref(24, 1));
    PutFolder(v, 24, 1, live, u"loop-b", Ref(23, 1));
    PutFolder(v, 25, 9, live, u"new folder", root);         // a folder took the record over
    PutFolder(v, 26, 2, deletedDir, u"kid", Ref(25, 8));
    PutFolder(v, 27, 6, deletedDir, u"twice", root);        // freed twice: 4 is too old
    ntfs::VolumeReader volume(v.Device());
    ASSERT_TRUE(volume.valid);
    PathResolver paths(volume);

    const std::u16string orphans = u"/$OrphanFiles";
    struct Case {
        const char* what;
        std::uint64_t reference;
        std::u16string path;
        bool orphan;
    };
    const Case cases[] = {
        {"the root", root, u"", false},
        {"a live folder", Ref(20, 7), u"/docs", false},
        {"a deleted folder, sequence bumped by the deletion", Ref(21, 3), u"/docs/old", false},
        {"a deleted folder, sequence as it is", Ref(21, 4), u"/docs/old", false},
        {"a deleted folder freed more often since", Ref(21, 2), orphans, true},
        {"a record that holds a file now", Ref(22, 3), orphans, true},
        {"a loop of folders", Ref(23, 1), orphans + u"/loop-b/loop-a", true},
        {"a live folder of another sequence", Ref(25, 8), orphans, true},
        {"a folder below a broken link", Ref(26, 2), orphans + u"/kid", true},
        {"freed twice", Ref(27, 4), orphans, true},
        {"a record that is no file record", Ref(30, 1), orphans, true},
        {"a record past the MFT", Ref(5000, 1), orphans, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PathResolver::Folder& folder = paths.Resolve(c.reference);
        EXPECT_EQ(os::Utf16::ToUtf8(folder.path), os::Utf16::ToUtf8(c.path));
        EXPECT_EQ(folder.orphan, c.orphan);
    }
    // Every folder is looked up once: asking again finds it known.
    const std::size_t known = paths.CachedFolders();
    for (const Case& c : cases) paths.Resolve(c.reference);
    EXPECT_EQ(paths.CachedFolders(), known);

    bool orphan = true;
    EXPECT_EQ(os::Utf16::ToUtf8(paths.PathOf(Ref(21, 3), u"a.txt", &orphan)), "/docs/old/a.txt");
    EXPECT_FALSE(orphan);
    EXPECT_EQ(os::Utf16::ToUtf8(paths.PathOf(root, u"top.txt", &orphan)), "/top.txt");
}

// A stored name that holds '/' ("../../x", possible only on a crafted volume) is one component:
// read as several, it made folders that never existed and put the file elsewhere.
TEST(PathResolver, ANameIsOneComponentWhateverItHolds) {
    TestVolume v = Blank(40);
    PutFolder(v, 20, 1, deletedDir, u"../../up", root);
    PutFolder(v, 21, 1, live, u"a/b", Ref(20, 1));
    ntfs::VolumeReader volume(v.Device());
    ASSERT_TRUE(volume.valid);
    PathResolver paths(volume);
    EXPECT_EQ(os::Utf16::ToUtf8(paths.Resolve(Ref(21, 1)).path), "/.._.._up/a_b");
    bool orphan = true;
    EXPECT_EQ(os::Utf16::ToUtf8(paths.PathOf(Ref(21, 1), u"../../x", &orphan)), "/.._.._up/a_b/.._.._x");
    EXPECT_EQ(os::Utf16::ToUtf8(paths.PathOf(root, u"/", &orphan)), "/_");
}

TEST(PathResolver, AChainDeeperThanAnyPathGoesOnFromTheOrphanFolder) {
    constexpr ntfs::RecordNumber first = 16;
    constexpr ntfs::RecordNumber count = PathResolver::maxDepth + 100;
    TestVolume v = Blank(static_cast<std::uint32_t>(first + count));
    // Record 16 lies in the root, each later one in the one before.
    for (ntfs::RecordNumber n = first; n < first + count; ++n)
        PutFolder(v, n, 1, live, u"d", n == first ? root : Ref(n - 1, 1));
    ntfs::VolumeReader volume(v.Device());
    ASSERT_TRUE(volume.valid);
    PathResolver paths(volume);

    // The deepest first: the folders it passes on the way up still get their own paths.
    const PathResolver::Folder deepest = paths.Resolve(Ref(first + count - 1, 1));
    EXPECT_TRUE(deepest.orphan);
    EXPECT_EQ(deepest.path.rfind(u"/$OrphanFiles/", 0), 0u);
    EXPECT_LE(deepest.path.size(), 2 * PathResolver::maxDepth + 13);
    const PathResolver::Folder shallow = paths.Resolve(Ref(first + 9, 1));
    EXPECT_EQ(shallow.path.size(), 20u);
    EXPECT_FALSE(shallow.orphan);
    const PathResolver::Folder last = paths.Resolve(Ref(first + PathResolver::maxDepth - 1, 1));
    EXPECT_FALSE(last.orphan);
    EXPECT_EQ(last.path.size(), 2 * PathResolver::maxDepth);
    EXPECT_EQ(paths.CachedFolders(), count);

    // Paths too long to keep are put together again, and keep no shorter one of theirs out.
    bool orphan = false;
    for (ntfs::RecordNumber n : {25u, 25u + 256, 25u, 25u + 512, 25u + 256, 100u, 25u}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(paths.PathOf(Ref(n, 1), u"f", &orphan), paths.Resolve(Ref(n, 1)).path + u"/f");
    }
}

TEST(PathResolver, GivesEachFileItsFolderAsFilesOfManyFoldersAlternate) {
    TestVolume v = Blank(600);
    // 20, 276 and 532 lie 256 apart: folders the resolver may keep in one place.
    PutFolder(v, 20, 1, live, u"a", root);
    PutFolder(v, 276, 1, live, u"b", root);
    PutFolder(v, 532, 1, deletedDir, u"c", Ref(20, 1));
    PutFolder(v, 21, 1, live, u"d", Ref(276, 1));
    ntfs::VolumeReader volume(v.Device());
    ASSERT_TRUE(volume.valid);
    PathResolver paths(volume);
    const struct {
        ntfs::RecordNumber folder;
        const char* path;
    } files[] = {{20, "/a/x"}, {276, "/b/x"}, {20, "/a/x"}, {532, "/a/c/x"}, {21, "/b/d/x"},
                 {276, "/b/x"}, {532, "/a/c/x"}, {ntfs::sysrec::root, "/x"}, {20, "/a/x"}};
    for (const auto& f : files) {
        bool orphan = true;
        EXPECT_EQ(os::Utf16::ToUtf8(paths.PathOf(Ref(f.folder, f.folder == ntfs::sysrec::root ? 5 : 1), u"x", &orphan)),
                  f.path);
        EXPECT_FALSE(orphan);
    }
}

TEST(PathResolver, FindsWhatResolversOnOtherThreadsFoundInTheTableTheyShare) {
    // Two chains of folders from the root: 16 to 215, each in the one before, and 300 to 499.
    TestVolume v = Blank(520);
    const TestVolume blank = Blank(520);  // the same volume without the folders
    for (ntfs::RecordNumber n = 16; n < 216; ++n)
        PutFolder(v, n, 1, live, u"a", n == 16 ? root : Ref(n - 1, 1));
    for (ntfs::RecordNumber n = 300; n < 500; ++n)
        PutFolder(v, n, 1, live, u"b", n == 300 ? root : Ref(n - 1, 1));
    FolderTable table(PathResolver::orphanFolder);
    ntfs::VolumeReader first(v.Device());
    PathResolver(first, &table).Resolve(Ref(215, 1));
    ASSERT_EQ(table.Size(), 200u);

    // Threads reading the blank volume can only find the first chain in the table; those reading
    // the other add the second at once.
    std::vector<os::Thread> threads;
    std::vector<std::u16string> deepest(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            ntfs::VolumeReader volume(t % 2 ? v.Device() : blank.Device());
            PathResolver paths(volume, &table);
            const ntfs::RecordNumber first = t % 2 ? 300 : 16;
            for (ntfs::RecordNumber n = first + 199; n + 1 > first; n -= 7) {
                const PathResolver::Folder folder = paths.Resolve(Ref(n, 1));
                EXPECT_EQ(folder.path.size(), 2 * (n - first + 1)) << n;
                EXPECT_FALSE(folder.orphan);
            }
            deepest[t] = paths.Resolve(Ref(first + 199, 1)).path;
        });
    for (os::Thread& thread : threads) thread.Join();
    EXPECT_EQ(table.Size(), 400u);
    for (int t = 0; t < 8; ++t) EXPECT_EQ(deepest[t], deepest[t % 2]) << t;
}

}  // namespace
}  // namespace recovery
