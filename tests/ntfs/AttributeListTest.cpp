/*
 * Checks how a parsed MFT record takes in attributes that its $ATTRIBUTE_LIST places in other
 * records, and how the pieces of a non-resident stream are joined by VCN. Helpers craft attribute
 * bytes and records, which a test stores in a volume before parsing record 16, the owner in the
 * volume tests; the records from 17 up act as its extensions. The results are then compared as
 * file names, attribute counts and stream bytes. Cluster contents depend on the cluster number, so
 * a wrong join shows in the bytes read.
 */
#include "Readers.h"
#include "ntfs/AttributeListAttribute.h"
#include "ntfs/FileNameValue.h"
#include "ntfs/NonResidentAttribute.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ntfs::test {
namespace {

constexpr std::uint32_t C = 512;
// Inside the 200 clusters of Volume() and clear of clusters 100 to 110, which hold the stream
// data.
constexpr std::uint64_t listLcn = 190;

// The base record number is what ties an extension to its owner; a record naming another base must
// lend nothing.
Record Extension(RecordNumber base, std::vector<Bytes> attributes) {
    Record r;
    r.baseRecord = base;
    r.attributes = std::move(attributes);
    return r;
}

Bytes Name(std::u16string_view name) { return Resident(attr::fileName, FileName(name)); }

// The list as record 16's $ATTRIBUTE_LIST, resident or in cluster `listLcn`.
Record Owner(const Bytes& list, bool nonResident) {
    // The list stands ahead of the record's own name, and the cases expect the names it brings in
    // before "own". In the non-resident form only the run is stored here, so the caller must write
    // the list bytes to cluster listLcn itself.
    Record r;
    r.Add(Resident(attr::standardInformation, StandardInfo(1, 2, 3)));
    if (nonResident)
        r.Add(NonResident({.type = attr::attributeList,
                           .runList = RunList({{1, static_cast<std::int64_t>(listLcn)}}),
                           .allocatedSize = C,
                           .realSize = list.size()}));
    else
        r.Add(Resident(attr::attributeList, list));
    r.Add(Name(u"own"));
    return r;
}

// Records 17, 18 and 20 name 16 as their base. Record 19 names 99, so it can be loaded but its
// name must never appear. Record 20 holds only data, which shows whether a type was expanded
// without changing the names.
TestVolume Volume() {
    Geometry g;
    g.clusters = 200;
    TestVolume v(g);
    v.PutRecord(17, Extension(16, {Name(u"seventeen")}));
    v.PutRecord(18, Extension(16, {Name(u"eighteen"), Name(u"eighteen-b")}));
    v.PutRecord(19, Extension(99, {Name(u"stranger")}));
    v.PutRecord(20, Extension(16, {Resident(attr::data, Pattern(10))}));
    return v;
}

// Walks the names in the order the record keeps them. An attribute of another class, or one that
// yields no name, becomes "?", so it fails the comparison instead of vanishing from it.
std::vector<std::u16string> Names(MftRecord& r) {
    std::vector<std::u16string> out;
    char16_t buffer[260];
    for (Attribute* a = r.FirstAttribute(attr::fileName); a; a = r.NextAttribute(attr::fileName)) {
        const auto* name = dynamic_cast<FileNameValue*>(a);
        out.push_back(name && name->GetFileName(buffer, 260) > 0 ? buffer : u"?");
    }
    return out;
}

// Counts the extension records held by a list attribute built on Base. 0xFFFF marks an attribute
// that is missing or of another class, which keeps it apart from a list that loaded nothing.
template <typename Base>
std::uint32_t ExtensionsOf(Attribute* a) {
    auto* list = dynamic_cast<AttributeListAttribute<Base>*>(a);
    return list ? list->extensionRecords.Count() : 0xFFFF;
}

// Changes the length field only; the entry keeps all its bytes, so what follows stays where it
// was.
Bytes WithLength(Bytes entry, std::uint16_t length) {
    Put16(entry, attrlist::lengthOffset, length);
    return entry;
}

TEST(AttributeList, ExpandsTheEntriesItShould) {
    using L = std::vector<std::u16string>;
    // Here loaded counts the extension records the list holds, including one whose load failed or
    // which lent nothing; data is the number of data attributes expected after parsing.
    struct Case {
        const char* what;
        Bytes list;
        L names;
        std::uint32_t loaded;
        AttributeMask mask = 0xFFFFFFFF;
        int data = 0;
    };
    const Bytes fn17 = ListEntry(attr::fileName, 17), fn18 = ListEntry(attr::fileName, 18);
    // An entry with a bad length is still used itself, and only the walk after it stops: a 16-byte
    // fn17 yields "seventeen" but never "eighteen". Record 20 counts twice when two types name it,
    // since a record is reused only within one type. The number (1 << 32) | 18 would become 18 if
    // cut to 32 bits, and "eighteen" would then give the mistake away.
    const Case cases[] = {
        {"entries naming the owner", Concat({ListEntry(attr::standardInformation, 16), ListEntry(attr::fileName, 16)}), L{u"own"}, 0},
        {"moved attributes come first", Concat({ListEntry(attr::standardInformation, 16), fn17, ListEntry(attr::fileName, 16)}),
         L{u"seventeen", u"own"}, 1},
        {"every attribute of the type moves", fn18, L{u"eighteen", u"eighteen-b", u"own"}, 1},
        {"a record named twice is loaded once", Concat({fn18, ListEntry(attr::fileName, 18, 0, u"x"), fn18}),
         L{u"eighteen", u"eighteen-b", u"own"}, 1},
        {"the same record for two types", Concat({ListEntry(attr::data, 20), ListEntry(attr::fileName, 20)}), L{u"own"}, 2,
         0xFFFFFFFF, 1},
        {"a type outside the mask", Concat({ListEntry(attr::data, 20), fn17}), L{u"seventeen", u"own"}, 1, 0x07},
        {"end marker ends the walk", Concat({fn17, ListEntry(attr::end, 18), fn18}), L{u"seventeen", u"own"}, 1},
        {"type 0x110 ends the walk", Concat({fn17, ListEntry(0x110, 18), fn18}), L{u"seventeen", u"own"}, 1},
        {"type 0 ends the walk", Concat({fn17, ListEntry(0, 18), fn18}), L{u"seventeen", u"own"}, 1},
        {"a failed load ends the walk", Concat({fn17, ListEntry(attr::fileName, 2), fn18}), L{u"seventeen", u"own"}, 2},
        {"a record past the MFT ends the walk", Concat({fn17, ListEntry(attr::fileName, RecordNumber{1} << 32 | 18), fn18}),
         L{u"seventeen", u"own"}, 2},
        {"an entry shorter than 32 bytes ends the walk", Concat({WithLength(fn17, 16), fn18}), L{u"seventeen", u"own"}, 1},
        {"an entry of length 0 ends the walk", Concat({WithLength(fn17, 0), fn18}), L{u"seventeen", u"own"}, 1},
        {"a cut last entry is not read", Concat({fn17, Bytes(fn18.begin(), fn18.begin() + 24)}), L{u"seventeen", u"own"}, 1},
        {"another file's record lends nothing", Concat({ListEntry(attr::fileName, 19), fn17}), L{u"seventeen", u"own"}, 2},
        {"lists are not followed", Concat({ListEntry(attr::attributeList, 17), ListEntry(0x28, 18)}), L{u"own"}, 0},
    };
    for (const bool nonResident : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (nonResident ? " (non-resident list)" : ""));
            TestVolume v = Volume();
            // The list must fit in one cluster of 512 bytes. It is written in both passes, but
            // only the non-resident owner points to it; there the real size, not the zero-filled
            // cluster, says where the list ends.
            Bytes cluster(C);
            std::copy(c.list.begin(), c.list.end(), cluster.begin());
            v.WriteCluster(listLcn, cluster);
            v.PutRecord(16, Owner(c.list, nonResident));
            auto p = Parse(v, 16, c.mask);
            ASSERT_TRUE(p.loaded);
            EXPECT_TRUE(p.parsed);
            EXPECT_EQ(Names(*p), c.names);
            EXPECT_EQ(CountOf(*p, attr::data), c.data);
            Attribute* list = p->FirstAttribute(attr::attributeList);
            // The list's class depends on how it is stored, so the cast also checks that the right
            // form was built.
            EXPECT_EQ(nonResident ? ExtensionsOf<NonResidentAttribute>(list) : ExtensionsOf<ResidentAttribute>(list), c.loaded);
        }
    }
}

// The record object is never loaded, so it has no number that an extension's base could match. A
// count of 0 rather than 0xFFFF shows that the list attribute was still built.
TEST(AttributeList, NothingIsLoadedForARecordWithoutANumber) {
    TestVolume v = Volume();
    auto volume = Open(v);
    MftRecord unloaded(*volume);
    const Bytes list = Resident(attr::attributeList, ListEntry(attr::fileName, 17));
    auto a = unloaded.CreateAttribute(ByteView(list.data(), list.size()));
    EXPECT_EQ(ExtensionsOf<ResidentAttribute>(a.get()), 0u);
    EXPECT_EQ(unloaded.FirstAttribute(attr::fileName), nullptr);
}

// Records 16 and 17 name each other as base record, and each has a list whose entry of type
// 0x21 (which shares the list of $ATTRIBUTE_LIST) names the other.
TEST(AttributeList, ListTypesSharingTheListOfListsAreNotFollowed) {
    TestVolume v = Volume();
    Record a = Owner(ListEntry(0x21, 17), false);
    // Each record passes the other's base check, so following these entries would lead from 16 to
    // 17 and back again without end.
    a.baseRecord = 17;
    v.PutRecord(16, a);
    Record b = Owner(ListEntry(0x21, 16), false);
    b.baseRecord = 16;
    v.PutRecord(17, b);
    auto p = Parse(v, 16);
    ASSERT_TRUE(p.loaded);
    EXPECT_TRUE(p.parsed);
    EXPECT_EQ(CountOf(*p, attr::attributeList), 1);
}

// Extents map VCN k to a cluster out of order, so a stream read in the wrong order shows.
std::int64_t LcnOf(std::uint64_t vcn) { return static_cast<std::int64_t>(100 + (vcn * 7) % 11); }

// Gives each cluster its own run: VCN 2 to 3 becomes clusters 103 and 110. When last is below
// first the run list is empty. Only the piece starting at VCN 0 is given a real size, as that
// piece carries the sizes for the whole stream.
Bytes Extent(std::uint64_t first, std::uint64_t last, std::u16string name = {}, std::uint64_t realSize = 0) {
    std::vector<Run> runs;
    for (std::uint64_t k = first; k <= last; ++k) runs.push_back({1, LcnOf(k)});
    return NonResident({.runList = RunList(runs), .firstVcn = first, .lastVcn = last,
                        .allocatedSize = realSize ? (last + 1) * C : 0, .realSize = realSize, .name = std::move(name)});
}

// Builds the bytes a correct read returns: the pattern of the cluster behind each VCN in turn, cut
// to the stream's size.
Bytes Expected(std::uint64_t clusters, std::uint64_t size, std::uint8_t salt = 0) {
    Bytes out;
    for (std::uint64_t k = 0; k < clusters; ++k) {
        const Bytes c = Pattern(C, static_cast<std::uint8_t>(LcnOf(k) + salt));
        out.insert(out.end(), c.begin(), c.end());
    }
    out.resize(size);
    return out;
}

// Each of the clusters 100 to 110 is filled with a pattern seeded by its own number. 7 and 11
// share no factor, so VCN 0 to 10 map to eleven different clusters.
TestVolume ExtentVolume() {
    TestVolume v = Volume();
    for (std::uint64_t k = 0; k < 11; ++k) v.WriteCluster(100 + k, Pattern(C, static_cast<std::uint8_t>(100 + k)));
    return v;
}

TEST(Extents, SplitStreamReadsWholeInVcnOrderWhateverTheListOrder) {
    constexpr std::uint64_t size = 6 * C - 50;
    // Must start sorted, or next_permutation would stop before it had produced all six orders.
    std::vector<RecordNumber> order = {16, 21, 22};
    do {
        SCOPED_TRACE(testing::Message() << "list order " << order[0] << " " << order[1] << " " << order[2]);
        TestVolume v = ExtentVolume();
        const std::uint64_t firstOf[] = {0, 2, 4};
        Bytes list = ListEntry(attr::fileName, 16);
        // Record 16 holds VCN 0, 21 starts at 2 and 22 at 4; the index turns the record number
        // into its place in firstOf.
        for (RecordNumber n : order) list = Concat({list, ListEntry(attr::data, n, firstOf[n == 16 ? 0 : n - 20])});
        Record base = Owner(list, false);
        base.Add(Extent(0, 1, {}, size));
        v.PutRecord(16, base);
        v.PutRecord(21, Extension(16, {Extent(2, 3)}));
        v.PutRecord(22, Extension(16, {Extent(4, 5)}));
        auto p = Parse(v, 16);
        ASSERT_TRUE(p.parsed);
        ASSERT_EQ(CountOf(*p, attr::data), 1);
        auto* data = dynamic_cast<NonResidentAttribute*>(p->FindDataStream(nullptr));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->FirstVcn(), 0u);
        // The end is exclusive: the last extent covers VCN 4 to 5, so the stream ends at 6.
        EXPECT_EQ(data->EndVcn(), 6u);
        bool ok = false;
        EXPECT_EQ(ReadAll(*data, &ok), Expected(6, size));
        EXPECT_TRUE(ok);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(Extents, InOneRecordTheyAreJoinedToo) {
    TestVolume v = ExtentVolume();
    // No list is involved, and the piece with VCN 0 and the sizes comes second, so joining cannot
    // rely on the order within the record.
    v.PutRecord(16, Record{}.Add(Extent(3, 4)).Add(Extent(0, 2, {}, 5 * C)));
    auto p = Parse(v, 16);
    ASSERT_EQ(CountOf(*p, attr::data), 1);
    EXPECT_EQ(ReadAll(*p->FindDataStream(nullptr)), Expected(5, 5 * C));
}

TEST(Extents, DuplicateOrDetachedExtentsAreDropped) {
    struct Case {
        const char* what;
        std::vector<Bytes> extents;  // after the base's VCN 0..1
        std::uint64_t endVcn;
    };
    // The base ends at VCN 2, so a piece fits only if it starts exactly there. One starting at 3
    // leaves a gap and one starting at 1 overlaps; both are dropped. Once 2 to 3 has joined, the
    // end is 4, and the piece 4 to 3 starts in the right place but covers nothing.
    const Case cases[] = {
        {"duplicate", {Extent(2, 3), Extent(2, 3)}, 4},
        {"after a gap", {Extent(3, 4)}, 2},
        {"overlapping", {Extent(1, 2)}, 2},
        {"overlapping after one that fits", {Extent(2, 3), Extent(3, 4)}, 4},
        {"last VCN before the first", {Extent(2, 3), Extent(4, 3)}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestVolume v = ExtentVolume();
        Record base;
        base.Add(Extent(0, 1, {}, 5 * C));
        for (const Bytes& e : c.extents) base.Add(e);
        v.PutRecord(16, base);
        auto p = Parse(v, 16);
        ASSERT_TRUE(p.parsed);
        EXPECT_EQ(CountOf(*p, attr::data), 1);
        auto* data = dynamic_cast<NonResidentAttribute*>(p->FindDataStream(nullptr));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->EndVcn(), c.endVcn);
        Bytes out(5 * C);
        std::uint32_t got = 0;
        // The stream claims five clusters while no case maps more than four, so the full read must
        // fail. The read up to endVcn must still succeed with the right bytes.
        EXPECT_EQ(data->ReadData(0, out.data(), 5 * C, &got), c.endVcn >= 5);
        ASSERT_TRUE(data->ReadData(0, out.data(), static_cast<std::uint32_t>(c.endVcn * C), &got));
        out.resize(got);
        EXPECT_EQ(out, Expected(c.endVcn, c.endVcn * C));
    }
}

// $FILE_NAME is built resident whatever its non-resident byte says; with that byte set and a
// nonzero word where a first VCN would be, it must still not be taken for an extent (nor one
// whose word is zero for the stream it continues).
TEST(Extents, AttributesBuiltResidentAreNeverTakenForExtents) {
    Bytes looksLikeABase = Resident(attr::fileName, {});
    Put32(looksLikeABase, attr::valueLengthOffset, 0);
    Put16(looksLikeABase, attr::valueOffsetOffset, 0);  // the would-be first VCN reads 0
    looksLikeABase[attr::nonResidentOffset] = 1;
    Bytes looksLikeAnExtent = Resident(attr::fileName, FileName(u"flagged"));
    looksLikeAnExtent[attr::nonResidentOffset] = 1;
    // Only the type field changes between rounds, so the same misleading header is tried on each
    // of these types.
    for (std::uint32_t type : {attr::fileName, attr::standardInformation, attr::volumeName}) {
        Bytes base = looksLikeABase, extent = looksLikeAnExtent;
        Put32(base, attr::typeOffset, type);
        Put32(extent, attr::typeOffset, type);
        auto p = ParseRecord(Record{}.Add(base).Add(extent).Add(Extent(0, 0, {}, C)));
        ASSERT_TRUE(p.loaded);
        // Both attributes must survive: joining them or dropping the second as a detached piece
        // would leave one.
        EXPECT_EQ(CountOf(*p, type), 2) << std::hex << type;
        EXPECT_EQ(CountOf(*p, attr::data), 1);
    }
}

TEST(Extents, NamedStreamsJoinTheirOwnExtents) {
    TestVolume v = ExtentVolume();
    v.PutRecord(16, Owner(Concat({ListEntry(attr::fileName, 16), ListEntry(attr::data, 21, 1)}), false)
                        .Add(Extent(0, 0, {}, 2 * C))
                        .Add(Extent(0, 0, u"alt", 2 * C)));
    // The single data entry for record 21 brings in both pieces, which stand in the opposite order
    // to the base's streams. Both start at VCN 1, so if the name were ignored, one stream would
    // take the first piece and the other would stay a cluster short.
    v.PutRecord(21, Extension(16, {Extent(1, 1, u"alt"), Extent(1, 1)}));
    auto p = Parse(v, 16);
    ASSERT_TRUE(p.parsed);
    EXPECT_EQ(CountOf(*p, attr::data), 2);
    ASSERT_NE(p->FindDataStream(u"alt"), nullptr);
    EXPECT_EQ(ReadAll(*p->FindDataStream(nullptr)), Expected(2, 2 * C));
    EXPECT_EQ(ReadAll(*p->FindDataStream(u"alt")), Expected(2, 2 * C));
}

}  // namespace
}  // namespace ntfs::test
