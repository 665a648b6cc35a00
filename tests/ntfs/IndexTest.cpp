/*
 * Checks what parsed index roots, index allocations and bitmaps report, for good and malformed
 * values alike. Each test builds a file record, parses it, finds the attribute by type and casts
 * it to the class under test. Parsing is expected to succeed even when a value is bad, so the
 * damage has to show in the attribute's own answers: a shorter list of entries, a block count of 0
 * or a bitmap without a buffer.
 */
#include "Readers.h"
#include "ntfs/BitmapAttribute.h"
#include "ntfs/IndexAllocationAttribute.h"
#include "ntfs/IndexRootAttribute.h"

#include <gtest/gtest.h>

namespace ntfs::test {
namespace {

// First and Next keep the position in the root itself, so two walks over one root cannot be
// interleaved. An entry that yields no name, such as the end entry, is listed as "-", which tells
// it apart from an entry the walk did not reach.
std::vector<std::u16string> EntryNames(IndexRootAttribute& root) {
    std::vector<std::u16string> out;
    char16_t buffer[260];
    for (IndexEntry* e = root.First(); e; e = root.Next())
        out.push_back(e->GetFileName(buffer, 260) > 0 ? std::u16string(buffer) : u"-");
    return out;
}

// Works on a copy and changes the length field alone, so the bytes stay as they were and the
// stated length no longer matches them.
Bytes WithEntryLength(Bytes entry, std::uint16_t length) {
    Put16(entry, index::entryLengthOffset, length);
    return entry;
}

TEST(IndexRoot, ListsTheEntriesOfAFileNameIndex) {
    using L = std::vector<std::u16string>;
    const Bytes a = IndexEntryBytes(u"alpha.txt", false), b = IndexEntryBytes(u"beta", false),
                c = IndexEntryBytes(u"gamma.doc", false), end = IndexEntryBytes({}, true);
    struct Case {
        const char* what;
        Bytes value;
        L names;
    };
    Bytes keyTooLong = b;
    Put16(keyTooLong, index::keyLengthOffset, 0x400);  // the key would pass the value's end
    // The in-use size is one byte less than the first entry, so not even that one may be listed.
    Bytes tooLong = IndexRootValue(attr::fileName, Concat({a, end}));
    Put32(tooLong, index::headerOffset + index::inUseSizeOffset, static_cast<std::uint32_t>(a.size() - 1));
    // Far past the value's end, yet still positive as a signed 32-bit number, so a check for
    // negative offsets alone would let it through.
    Bytes firstOutside = IndexRootValue(attr::fileName, Concat({a, end}));
    Put32(firstOutside, index::headerOffset + index::firstEntryOffset, 0x7FFFFFF0);
    // The root and index headers take 0x20 bytes together; this is one short.
    Bytes cut = IndexRootValue(attr::fileName, end);
    cut.resize(0x1F);
    // The in-use size and the value's own size both bound the walk: 0x7FFFFFFF claims far more
    // than is stored, and the walk still ends after beta. A bad entry does not hide those before
    // it, so alpha.txt stays listed.
    const Case cases[] = {
        {"three names and the end", IndexRootValue(attr::fileName, Concat({a, b, c, end})), L{u"alpha.txt", u"beta", u"gamma.doc", u"-"}},
        {"empty directory", IndexRootValue(attr::fileName, end), L{u"-"}},
        {"not an index of names", IndexRootValue(0x10, Concat({a, end})), L{}},
        {"the last-entry flag ends the walk", IndexRootValue(attr::fileName, Concat({a, end, b, c, end})), L{u"alpha.txt", u"-"}},
        {"first entry longer than in use", tooLong, L{}},
        {"in-use size ends the walk", IndexRootValue(attr::fileName, Concat({a, b, c, end}),
                                                     static_cast<std::uint32_t>(a.size() + b.size())), L{u"alpha.txt", u"beta"}},
        // An entry is seen only as far as its own length: these have no room for a key.
        {"entry length 0", IndexRootValue(attr::fileName, Concat({a, WithEntryLength(b, 0), c, end})), L{u"alpha.txt", u"-"}},
        {"entry too short to move on", IndexRootValue(attr::fileName, Concat({a, WithEntryLength(b, 8), c, end})), L{u"alpha.txt", u"-"}},
        {"entries run off the value", IndexRootValue(attr::fileName, Concat({a, b}), 0x7FFFFFFF), L{u"alpha.txt", u"beta"}},
        {"entry longer than the value", IndexRootValue(attr::fileName, Concat({a, WithEntryLength(b, 0xFFF0)}), 0x7FFFFFFF),
         L{u"alpha.txt", u"beta"}},
        {"key past the value", IndexRootValue(attr::fileName, Concat({a, keyTooLong})), L{u"alpha.txt", u"-"}},
        {"first entry outside the value", firstOutside, L{}},
        {"value cut inside the header", cut, L{}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto p = ParseRecord(Record{}.Add(Resident(attr::indexRoot, k.value, u"$I30")));
        ASSERT_TRUE(p.parsed);
        auto* root = dynamic_cast<IndexRootAttribute*>(p->FirstAttribute(attr::indexRoot));
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(EntryNames(*root), k.names);
        // First starts over, whatever position EntryNames left behind. The end pointer may equal
        // the value's end, when the last entry fills it.
        for (IndexEntry* e = root->First(); e; e = root->Next()) {
            // Every entry view lies inside the value.
            EXPECT_GE(e->entry.Data(), root->value.Data());
            EXPECT_LE(e->entry.Data() + e->entry.Size(), root->value.Data() + root->value.Size());
        }
    }
}

TEST(IndexAllocation, CountsWholeIndexBlocks) {
    struct Case {
        const char* what;
        Bytes runs;
        std::uint64_t realSize;
        std::uint64_t blocks;
    };
    // 16 clusters of 512 bytes hold 8192 bytes, two blocks of 4096. One byte more gives 0 rather
    // than 2 rounded down, and 17 clusters in the runs contradict lastVcn 15, which maps 16.
    const Case cases[] = {
        {"two blocks", RunList({{16, 60}}), 8192, 2},
        {"not a multiple of the block", RunList({{16, 60}}), 8193, 0},
        {"runs invalid", RunList({{17, 60}}), 8192, 0},
        {"empty", {0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = ParseRecord(Record{}.Add(NonResident(
            {.type = attr::indexAllocation, .runList = c.runs, .lastVcn = 15, .realSize = c.realSize, .name = u"$I30"})));
        ASSERT_TRUE(p.parsed);
        auto* allocation = dynamic_cast<IndexAllocationAttribute*>(p->FirstAttribute(attr::indexAllocation));
        ASSERT_NE(allocation, nullptr);
        EXPECT_EQ(allocation->blockCount, c.blocks);
    }
}

TEST(Bitmap, ResidentFormCopiesItNonResidentFormKeepsAClusterBuffer) {
    const Bytes bits = {0x0F, 0x01, 0, 0, 0x80, 0, 0, 0xFF};
    auto p = ParseRecord(Record{}
                             .Add(Resident(attr::bitmap, bits, u"$I30"))
                             .Add(NonResident({.type = attr::bitmap, .runList = RunList({{1, 60}}), .realSize = 8, .name = u"$I31"}))
                             .Add(NonResident({.type = attr::bitmap, .runList = RunList({{5, 60}}), .realSize = 8, .name = u"$I32"})));
    ASSERT_TRUE(p.parsed);
    auto* resident = dynamic_cast<BitmapAttribute<ResidentAttribute>*>(p->FirstAttribute(attr::bitmap));
    // NextAttribute goes on from the match before it, so these calls must keep the order in which
    // the bitmaps were added.
    auto* nonResident = dynamic_cast<BitmapAttribute<NonResidentAttribute>*>(p->NextAttribute(attr::bitmap));
    auto* invalid = dynamic_cast<BitmapAttribute<NonResidentAttribute>*>(p->NextAttribute(attr::bitmap));
    ASSERT_TRUE(resident && nonResident && invalid);
    EXPECT_EQ(resident->bitmapSize, 8u);
    EXPECT_TRUE(resident->hasBuffer);
    EXPECT_EQ(resident->bitmapBuffer, std::vector<std::uint8_t>(bits.begin(), bits.end()));
    // -1 means that no cluster is cached, as 0 is itself a cluster number.
    EXPECT_EQ(resident->cachedCluster, -1);

    EXPECT_EQ(nonResident->bitmapSize, 8u);
    EXPECT_TRUE(nonResident->hasBuffer);
    EXPECT_EQ(nonResident->bitmapBuffer.size(), 512u);
    EXPECT_EQ(nonResident->cachedCluster, -1);

    EXPECT_FALSE(invalid->RunsValid());  // 5 clusters where the header maps 1
    // The header states 8 bytes, but a bitmap with invalid runs reports none.
    EXPECT_EQ(invalid->bitmapSize, 0u);
    EXPECT_FALSE(invalid->hasBuffer);
}

}  // namespace
}  // namespace ntfs::test
