/*
 * Crafts NTFS volumes in memory and checks how one MFT record is loaded, parsed and searched. A
 * test builds a record from attribute bytes, puts it on a volume, in some cases damages the
 * finished bytes, and then runs Load followed by ParseAttributes, since parsing needs a loaded
 * record. Damage goes in after the build, so that the other lengths, offsets and fixups are right
 * and one rule is tried at a time. The lookups then read the attribute lists that the parse has
 * filled, and FirstAttribute and NextAttribute work through a cursor that the record keeps between
 * calls.
 */
#include "Readers.h"
#include "ntfs/StandardInfoAttribute.h"
#include "os/FileTime.h"

#include "tests/os/TestZone.h"

#include <gtest/gtest.h>

#include <vector>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>

namespace ntfs::test {
namespace {

// Gives each cluster one sector and makes the volume just large enough: four clusters before the
// MFT, the clusters of 20 records rounded up, and four after. For 1024-byte records on 4096-byte
// sectors that is 4 + 5 + 4 = 13.
Geometry WithSectors(std::uint32_t recordSize, std::uint16_t sectorSize) {
    Geometry g;
    g.sectorSize = sectorSize;
    g.clusterSize = sectorSize;
    g.recordSize = recordSize;
    g.mftLcn = 4;
    g.mftRecords = 20;
    g.clusters = 4 + (20 * recordSize + sectorSize - 1) / sectorSize + 4;
    return g;
}

// Offset of attribute `i` of `r` in the record Record::Build makes.
std::size_t AttributeAt(const Record& r, const Bytes& built, std::size_t i) {
    // Build lays the attributes end to end from this offset, so adding up the sizes of the earlier
    // ones finds number `i`. This holds until a patch changes the offset or one of the lengths.
    std::size_t at = Get16(built, record::firstAttributeOffset);
    for (std::size_t k = 0; k < i; ++k) at += r.attributes[k].size();
    return at;
}

Bytes ValueOf(Attribute* a) {
    // A missing attribute becomes an empty value, so the comparison with the expected bytes fails
    // instead of reading through null.
    if (!a) return {};
    return ReadAll(*a);
}

struct FixupCase {
    std::uint32_t recordSize;
    std::uint16_t sectorSize;
};

// Every writer (mkntfs -s 4096 as well as Windows on 4 KiB-sector disks) protects each 512 bytes
// of a record whatever the sector size, so a value over every stride comes back whole.
TEST(MftRecordFixups, RestoreEvery512BytesWhateverTheSectorSizeAndRefuseATornStride) {
    // The sectors run from half a stride (256) to four times the record (1024 on 4096), so code
    // that took the stride from the sector size would fail on some of the pairs.
    const FixupCase cases[] = {
        {1024, 512}, {4096, 512}, {1024, 256}, {512, 256}, {4096, 4096},
        {1024, 1024}, {1024, 2048}, {1024, 4096}, {2048, 2048},
    };
    for (const FixupCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.recordSize << "-byte records, " << c.sectorSize << "-byte sectors");
        const Geometry g = WithSectors(c.recordSize, c.sectorSize);
        // A value that covers every stride end, so that each restored word shows in it.
        const Bytes value = Pattern(c.recordSize - 0x80, 5);
        const Record r = Record{}.Add(Resident(attr::data, value));
        TestVolume v(g);
        v.PutRecord(16, r);
        auto p = Parse(v, 16);
        ASSERT_TRUE(p.loaded);
        EXPECT_EQ(ValueOf(p->FindDataStream(nullptr)), value);

        const std::uint64_t at = v.RecordOffset(16);
        for (unsigned s = 0; s < c.recordSize / 512; ++s) {
            // Each stride is torn in a fresh copy, so the refusal can come from stride `s` alone.
            TestVolume torn = v;
            // Flips a bit in the high byte of the stride's last word, which then differs from the
            // update sequence number. For stride 0 that is byte 511 of the record.
            torn.bytes()[at + (s + 1) * 512 - 1] ^= 0x40;
            auto t = Parse(torn, 16);
            EXPECT_FALSE(t.loaded) << "stride " << s;
            // A torn record keeps its number, so a caller can still tell which one it was, but its
            // bytes are withheld.
            EXPECT_EQ(t->loadFault, RecordFault::Fixups);
            EXPECT_TRUE(t->Bytes().Empty());
            EXPECT_EQ(t->recordNumber, 16u);
        }
    }
}

TEST(MftRecordFixups, CountMustBeOneWordPer512BytesAndOne) {
    for (std::uint32_t recordSize : {1024u, 4096u}) {
        const Geometry g = WithSectors(recordSize, 4096);
        TestVolume v(g);
        v.PutRecord(16, Record{}.Add(Resident(attr::data, Pattern(recordSize / 2))));
        // One word holds the update sequence number and one more the saved word of each stride:
        // 1024 bytes give 2 + 1 = 3, and 4096 bytes give 8 + 1 = 9.
        const std::uint16_t right = static_cast<std::uint16_t>(recordSize / 512 + 1);
        EXPECT_TRUE(Parse(v, 16).loaded);
        // For 1024-byte records these are 0, 1, 2 and 4. The neighbours of the right count show
        // that the match must be exact and not just large enough.
        for (std::uint16_t count : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t(right - 1), std::uint16_t(right + 1)}) {
            TestVolume bad = v;
            Put16(bad.bytes(), bad.RecordOffset(16) + record::updateSequenceCountOffset, count);
            EXPECT_FALSE(Parse(bad, 16).loaded) << recordSize << " bytes, count " << count;
        }
    }
}

TEST(MftRecordFixups, UpdateSequenceMustLieInsideTheRecord) {
    // A 1024-byte record needs three words, or 6 bytes, so an array at 1020 would end at 1026. The
    // second offset leaves a single byte, and the third lies far outside.
    for (std::uint16_t usaAt : {1024 - 4, 1024 - 1, 0xFFFF}) {
        TestVolume v;
        v.PutRecord(16, Record{}.Add(Resident(attr::data, Pattern(10))));
        Put16(v.bytes(), v.RecordOffset(16) + record::updateSequenceOffset, usaAt);
        EXPECT_FALSE(Parse(v, 16).loaded) << usaAt;
    }
}

TEST(MftRecordFixups, ApplyFixupsStopsAtASectorOutsideTheBuffer) {
    // The second stride would end at 1024, past these 1000 bytes, so its last word at 1022 cannot
    // be reached.
    Bytes buffer(1000, 0);
    Put16(buffer, 510, 0x0707);
    const std::uint8_t usa[4] = {1, 2, 3, 4};
    EXPECT_FALSE(MftRecord::ApplyFixups(buffer.data(), buffer.size(), 2, 512, 0x0707, usa));
    EXPECT_TRUE(MftRecord::ApplyFixups(buffer.data(), buffer.size(), 0, 512, 0x0707, usa));
    // This word comes from the first call, which restored stride 0 from the bytes 1 and 2 before
    // it stopped at stride 1; the second call had no strides to do. A failed call can therefore
    // leave the buffer partly restored.
    EXPECT_EQ(Get16(buffer, 510), 0x0201);
}

TEST(MftRecordLoad, RefusesWhatIsNotAFileRecord) {
    TestVolume v;
    auto volume = Open(v);
    MftRecord r(*volume);
    // Record 3 is written by the TestVolume constructor. Parsing it first fills the object with
    // attributes that the failed loads below must drop.
    ASSERT_TRUE(r.Load(3));
    ASSERT_TRUE(r.ParseAttributes());

    EXPECT_FALSE(r.Load(2));  // all zeros
    EXPECT_EQ(r.loadFault, RecordFault::Signature);
    // The number is kept because the record was read before its signature was refused. A record
    // that cannot be read at all leaves noRecord instead, as the last case shows.
    EXPECT_EQ(r.recordNumber, 2u);
    EXPECT_TRUE(r.Bytes().Empty());
    // Record 3 has this attribute, so it would still turn up here if a failed load left the old
    // lists in place.
    EXPECT_EQ(r.FirstAttribute(attr::volumeInformation), nullptr);
    EXPECT_FALSE(r.ParseAttributes());
    EXPECT_EQ(r.parseFault, ParseFault::NotLoaded);

    EXPECT_FALSE(r.Load(24));  // past $MFT's data
    EXPECT_EQ(r.loadFault, RecordFault::Unreadable);
    EXPECT_EQ(r.recordNumber, noRecord);
    EXPECT_TRUE(r.Bytes().Empty());
}

TEST(MftRecordLoad, AnotherRecordReplacesEveryAttribute) {
    TestVolume v;
    v.PutRecord(16, Record{}.Add(Resident(attr::fileName, FileName(u"A"))).Add(Resident(attr::data, Pattern(8))));
    v.PutRecord(17, Record{}.Add(Resident(attr::fileName, FileName(u"B"))));
    auto volume = Open(v);
    MftRecord r(*volume);
    ASSERT_TRUE(r.Load(16) && r.ParseAttributes());
    ASSERT_NE(r.FindDataStream(nullptr), nullptr);
    // Record 17 has no $DATA, so one left over from record 16 would show in the count below.
    ASSERT_TRUE(r.Load(17) && r.ParseAttributes());
    EXPECT_EQ(FileNameOf(r), u"B");
    EXPECT_EQ(CountOf(r, attr::data), 0);
    EXPECT_EQ(CountOf(r, attr::fileName), 1);
    ASSERT_TRUE(r.ParseAttributes());  // a second parse rebuilds rather than adds
    EXPECT_EQ(CountOf(r, attr::fileName), 1);
}

// `patch` gets the finished record and the offset of its first $DATA. `ok` is the expected result
// of ParseAttributes, while `names` and `data` are the lengths of the two lists afterwards, which
// are checked after a failed parse too.
struct WalkCase {
    const char* what;
    std::function<void(Bytes& rec, std::size_t dataAt)> patch;
    bool ok;
    int names, data;
};

// Record: $FILE_NAME, $DATA, named $DATA, end. Each patch changes the walk at the first $DATA.
TEST(MftRecordWalk, EndsCleanlyWhereverTheAttributesStop) {
    const std::uint32_t size = 1024;
    // In the first eight cases the walk is whole or stops where no further attribute can begin,
    // and the parse succeeds with what it has. In the last five the attribute itself lies inside
    // the record, but its header, value or name does not fit inside the attribute, and that fails
    // the parse. What was built earlier stays in both groups.
    const WalkCase cases[] = {
        {"intact", [](Bytes&, std::size_t) {}, true, 1, 2},
        {"end marker", [](Bytes& b, std::size_t at) { Put32(b, at, attr::end); }, true, 1, 0},
        {"length 0", [](Bytes& b, std::size_t at) { Put32(b, at + 4, 0); }, true, 1, 0},
        {"length past the record", [&](Bytes& b, std::size_t at) { Put32(b, at + 4, static_cast<std::uint32_t>(size - at + 8)); }, true, 1, 0},
        {"length 0xFFFFFFFF", [](Bytes& b, std::size_t at) { Put32(b, at + 4, 0xFFFFFFFF); }, true, 1, 0},
        {"length to exactly the record end", [&](Bytes& b, std::size_t at) {
             // The first $DATA now takes in all bytes up to the end of the record, so it is built
             // and the named one is swallowed: one $DATA instead of two.
             Put32(b, at + 4, static_cast<std::uint32_t>(size - at)); }, true, 1, 1},
        {"first attribute 7 bytes before the end", [&](Bytes& b, std::size_t) { Put16(b, record::firstAttributeOffset, size - 7); }, true, 0, 0},
        {"first attribute outside", [](Bytes& b, std::size_t) { Put16(b, record::firstAttributeOffset, 0xFFFF); }, true, 0, 0},
        {"resident header cut short", [](Bytes& b, std::size_t at) { Put32(b, at + 4, 0x10); }, false, 1, 0},
        {"value outside the attribute", [](Bytes& b, std::size_t at) { Put32(b, at + attr::valueLengthOffset, 0x1000); }, false, 1, 0},
        {"value offset outside", [](Bytes& b, std::size_t at) { Put16(b, at + attr::valueOffsetOffset, 0xFFF0); }, false, 1, 0},
        {"name outside the attribute", [](Bytes& b, std::size_t at) { b[at + attr::nameLengthOffset] = 200; }, false, 1, 0},
        {"non-resident header cut short", [](Bytes& b, std::size_t at) { b[at + attr::nonResidentOffset] = 1; }, false, 1, 0},
    };
    const Record r = Record{}
                         .Add(Resident(attr::fileName, FileName(u"walk")))
                         .Add(Resident(attr::data, Pattern(30)))  // 0x38 bytes: too short to pass as non-resident
                         .Add(Resident(attr::data, Pattern(8), u"named"));
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestVolume v;
        Bytes rec = r.Build(size);
        // The fixups are already in place, so a patch has to keep clear of the last word of each
        // stride, at 510 and 1022; otherwise Load would refuse the record before the walk begins.
        c.patch(rec, AttributeAt(r, rec, 1));
        v.Write(v.RecordOffset(16), rec);
        auto p = Parse(v, 16);
        ASSERT_TRUE(p.loaded);
        EXPECT_EQ(p.parsed, c.ok);
        EXPECT_EQ(CountOf(*p, attr::fileName), c.names);
        EXPECT_EQ(CountOf(*p, attr::data), c.data);
    }
}

TEST(MftRecordWalk, MaskSelectsTheTypesBuilt) {
    const Record r = Record{}
                         .Add(Resident(attr::standardInformation, StandardInfo(1, 2, 3)))
                         .Add(Resident(attr::fileName, FileName(u"masked")))
                         .Add(Resident(attr::volumeName, Utf16Bytes(u"label")))
                         .Add(Resident(attr::data, Pattern(4)));
    // A type's bit is its number divided by 16, less one: 0x10 has bit 0, 0x30 bit 2, 0x60 bit 5
    // and 0x80 bit 7. So 0x83 builds the first and the last attribute, and 0x63 the first and the
    // third.
    const std::pair<AttributeMask, std::array<int, 4>> cases[] = {
        {0xFFFFFFFF, {1, 1, 1, 1}},
        {0x87, {1, 1, 0, 1}},
        {0x83, {1, 0, 0, 1}},
        {0x63, {1, 0, 1, 0}},
        {0, {0, 0, 0, 0}},
    };
    for (const auto& [mask, counts] : cases) {
        auto p = ParseRecord(r, mask);
        // Leaving a type out is not a fault, so even mask 0 parses.
        EXPECT_TRUE(p.parsed) << std::hex << mask;
        EXPECT_EQ(CountOf(*p, attr::standardInformation), counts[0]) << std::hex << mask;
        EXPECT_EQ(CountOf(*p, attr::fileName), counts[1]) << std::hex << mask;
        EXPECT_EQ(CountOf(*p, attr::volumeName), counts[2]) << std::hex << mask;
        EXPECT_EQ(CountOf(*p, attr::data), counts[3]) << std::hex << mask;
    }
}

TEST(MftRecordWalk, TypesWithoutAListFailOnlyWhenTheirBitIsSet) {
    struct Case {
        std::uint32_t type;
        AttributeMask mask;
        bool ok;
    };
    // The bit number wraps at 32: type 0x210 gives 33 - 1 = 32, which becomes 0, and type 0x05
    // gives 0 - 1, which becomes 31. Lists exist up to bit 15, so 0x100 can still be stored and
    // 0x110 cannot.
    const Case cases[] = {
        {0x110, 0xFFFFFFFF, false}, {0x110, 0x87, true},          // bit 16
        {0x210, 0x87, false},       {0x210, 0x86, true},          // wraps to bit 0
        {0x05, 0xFFFFFFFF, false},  {0x05, 0x7FFFFFFF, true},     // bit 31
        {0x100, 0xFFFFFFFF, true},  {0x85, 0x80, true},           // storable
    };
    for (const Case& c : cases) {
        const Record r = Record{}
                             .Add(Resident(attr::fileName, FileName(u"before")))
                             .Add(Resident(c.type, Pattern(4)))
                             .Add(Resident(attr::data, Pattern(4)));
        // The added 0x84 has $FILE_NAME and $DATA built in each case, so that the attributes
        // before and after the tried one can be counted.
        auto p = ParseRecord(r, c.mask | 0x84);
        SCOPED_TRACE(testing::Message() << std::hex << c.type << " mask " << (c.mask | 0x84));
        EXPECT_EQ(p.parsed, c.ok);
        EXPECT_EQ(p->parseFault, c.ok ? ParseFault::None : ParseFault::UnknownType);
        EXPECT_EQ(CountOf(*p, attr::fileName), 1);  // built before the failure stays
        // Type 0x85 goes into the same list as $DATA, which then holds two, hence the test for
        // more than zero.
        EXPECT_EQ(CountOf(*p, attr::data) > 0, c.ok);
    }
}

// A compressed file is refused but built whole, for callers that decode its data; an encrypted
// one ends the walk.
TEST(MftRecordWalk, CompressedOrEncryptedFilesAreRefusedWhenInformationIsBuilt) {
    // With both flags set (0x4800) the file counts as encrypted, so $DATA is not reached. Flags
    // with neither bit, such as 0x20, change nothing.
    const struct {
        std::uint32_t flags;
        ParseFault fault;
        int data;  // $DATA attributes built
    } cases[] = {
        {0x0800, ParseFault::Compressed, 1}, {0x4000, ParseFault::Encrypted, 0}, {0x4800, ParseFault::Encrypted, 0},
        {0x20, ParseFault::None, 1},         {0, ParseFault::None, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags);
        const Record r = Record{}
                             .Add(Resident(attr::standardInformation, StandardInfo(1, 2, 3, c.flags)))
                             .Add(Resident(attr::data, Pattern(4)));
        auto p = ParseRecord(r, 0xFFFFFFFF);
        EXPECT_EQ(p.parsed, c.fault == ParseFault::None);
        EXPECT_EQ(p->parseFault, c.fault);
        EXPECT_EQ(CountOf(*p, attr::data), c.data);
        // Clearing bit 0 leaves $STANDARD_INFORMATION unbuilt, so its flags are not looked at and
        // the same record parses without a fault.
        auto without = ParseRecord(r, 0xFFFFFFFE);
        EXPECT_TRUE(without.parsed);
        EXPECT_EQ(without->parseFault, ParseFault::None);
    }
    // A value too short for the flags reads them as 0.
    EXPECT_TRUE(ParseRecord(Record{}.Add(Resident(attr::standardInformation, Bytes(0x10, 0xFF)))).parsed);
}

TEST(MftRecordLookup, FirstAndNextFollowTheListOfAType) {
    auto p = ParseRecord(Record{}
                             .Add(Resident(attr::data, Pattern(1), u"one"))
                             .Add(Resident(0x85, Pattern(2)))
                             .Add(Resident(attr::data, Pattern(3), u"three")));
    ASSERT_TRUE(p.parsed);
    EXPECT_EQ(p->FirstAttribute(0x05), nullptr);
    EXPECT_EQ(p->FirstAttribute(0x110), nullptr);
    EXPECT_EQ(p->NextAttribute(0x110), nullptr);
    // Types 0x80 and 0x85 share one list in record order, so the first 0x85 is in fact the stream
    // "one", known by its three-character name.
    Attribute* first = p->FirstAttribute(0x85);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->NameLength(), 3);
    EXPECT_EQ(p->NextAttribute(attr::data)->Type(), 0x85u);
    EXPECT_NE(p->NextAttribute(attr::data), nullptr);
    // Once at the end, the cursor stays there until FirstAttribute starts the list again.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p->NextAttribute(attr::data), nullptr);
    EXPECT_EQ(p->FirstAttribute(attr::data), first);
}

TEST(MftRecordLookup, GetFileNamePassesOverDosAndAbsentNames) {
    Bytes shortValue = FileName(u"abc");
    shortValue[filename::nameLengthOffset] = 20;  // the value ends before 20 characters
    struct Case {
        const char* what;
        std::vector<Bytes> names;
        std::u16string expected;
    };
    // The namespace numbers are 0 for POSIX, 1 for Win32, 2 for DOS and 3 for Win32 and DOS in
    // one. The first name is taken that is not DOS alone, is not empty and fits inside its value.
    const Case cases[] = {
        {"DOS then Win32", {FileName(u"LONGNA~1.TXT", 2), FileName(u"long name.txt", 1)}, u"long name.txt"},
        {"POSIX first wins", {FileName(u"posix", 0), FileName(u"win32", 1)}, u"posix"},
        {"Win32 and DOS", {FileName(u"both.txt", 3)}, u"both.txt"},
        {"DOS only", {FileName(u"DOSONLY", 2)}, u""},
        {"empty name, then one", {FileName(u"", 1), FileName(u"second", 1)}, u"second"},
        {"value too short for its name", {shortValue, FileName(u"whole", 1)}, u"whole"},
        {"none", {}, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record r;
        for (const Bytes& n : c.names) r.Add(Resident(attr::fileName, n));
        auto p = ParseRecord(r);
        ASSERT_TRUE(p.parsed);
        char16_t buffer[260];
        const int length = p->GetFileName(buffer, 260);
        EXPECT_EQ(length, static_cast<int>(c.expected.size()));
        // The buffer starts uninitialised, so it is compared only after a name has been written to
        // it.
        if (length > 0) {
            EXPECT_EQ(std::u16string(buffer), c.expected);
        }
    }
}

TEST(MftRecordLookup, GetFileNameNeedsRoomForTheNul) {
    const std::u16string name = u"twenty-characters-ab";
    ASSERT_EQ(name.size(), 20u);
    // The second name would fit a capacity of 10, so -20 there shows that lack of room ends the
    // search. The negated length tells the caller how many characters are needed, without the NUL.
    auto p = ParseRecord(Record{}.Add(Resident(attr::fileName, FileName(name))).Add(Resident(attr::fileName, FileName(u"x"))));
    for (int capacity : {0, 10, 20}) {
        std::u16string buffer(32, u'#');
        EXPECT_EQ(p->GetFileName(buffer.data(), capacity), -20);
        EXPECT_EQ(buffer, std::u16string(32, u'#'));  // untouched, and no later name tried
    }
    char16_t buffer[21];
    EXPECT_EQ(p->GetFileName(buffer, 21), 20);
    EXPECT_EQ(std::u16string(buffer), name);
}

using Zone = os::test::TestZone;

TEST(MftRecordLookup, GetTimesGivesLocalTimesOrZero) {
    constexpr std::uint64_t hour = 3600 * os::FileTime::kTicksPerSecond;
    // The times differ, so a value delivered through the wrong pointer would show. GetTimes takes
    // modified, created, accessed, while StandardInfo takes created first.
    const std::uint64_t created = 0x01D0'0000'0000'0000, modified = created + 5 * hour, accessed = created + 9 * hour;
    auto p = ParseRecord(Record{}.Add(Resident(attr::standardInformation, StandardInfo(created, modified, accessed))));
    {
        Zone utc("UTC0");
        // GTEST_SKIP leaves the whole test, so where a zone cannot be set, the parts below are not
        // run either, including the record without times.
        if (!utc.Applies()) GTEST_SKIP() << "the zone is the system's";
        std::uint64_t m = 1, c = 1, a = 1;
        p->GetTimes(&m, &c, &a);
        EXPECT_EQ(m, modified);
        EXPECT_EQ(c, created);
        EXPECT_EQ(a, accessed);
    }
    {
        Zone east("XYZ-3");  // three hours ahead of UTC
        if (!east.Applies()) GTEST_SKIP() << "the zone is the system's";
        std::uint64_t m = 1;
        // Null stands for a time the caller does not want.
        p->GetTimes(&m, nullptr, nullptr);
        EXPECT_EQ(m, modified + 3 * hour);
    }
    {
        // A time that cannot be moved into the zone is given as stored.
        Zone west("XYZ+3");
        if (!west.Applies()) GTEST_SKIP() << "the zone is the system's";
        // Moved three hours back, these few ticks would fall below zero.
        auto early = ParseRecord(Record{}.Add(Resident(attr::standardInformation, StandardInfo(5, 7, 9))));
        std::uint64_t m = 1, c = 1, a = 1;
        early->GetTimes(&m, &c, &a);
        EXPECT_EQ(m, 7u);
        EXPECT_EQ(c, 5u);
        EXPECT_EQ(a, 9u);
    }
    auto none = ParseRecord(Record{}.Add(Resident(attr::fileName, FileName(u"no times"))));
    // Starting from 1 shows that the zeros are written and not left over.
    std::uint64_t m = 1, c = 1, a = 1;
    none->GetTimes(&m, &c, &a);
    EXPECT_EQ(m + c + a, 0u);
    m = 1;
    none->GetTimes(&m, nullptr, nullptr);
    EXPECT_EQ(m, 0u);
}

TEST(MftRecordLookup, FindDataStreamMatchesNamesExactly) {
    auto p = ParseRecord(Record{}
                             .Add(Resident(attr::data, Pattern(1), u"stream"))
                             .Add(Resident(attr::data, Pattern(2)))
                             .Add(Resident(attr::data, Pattern(3), u"Stream")));
    ASSERT_TRUE(p.parsed);
    // The sizes 1, 2 and 3 tell the streams apart. Null asks for the unnamed stream even though it
    // comes second, letter case counts, and a name that is one letter longer or shorter does not
    // match.
    const std::pair<const char16_t*, std::size_t> cases[] = {
        {nullptr, 2}, {u"stream", 1}, {u"Stream", 3}, {u"", 0}, {u"streams", 0}, {u"strea", 0},
    };
    for (const auto& [name, size] : cases) {
        Attribute* a = p->FindDataStream(name);
        EXPECT_EQ(a ? a->GetDataSize(nullptr) : 0, size) << (name ? "named" : "null");
    }
    // An unknown name is not answered with the unnamed stream.
    auto unnamedOnly = ParseRecord(Record{}.Add(Resident(attr::data, Pattern(2))));
    EXPECT_EQ(unnamedOnly->FindDataStream(u"x"), nullptr);
}

// Lookups inside a walk of the same type's list leave the walk where it was, and range walks nest.
TEST(MftRecordLookup, LookupsAndRangeWalksLeaveTheCursorAlone) {
    auto p = ParseRecord(Record{}
                             .Add(Resident(attr::data, Pattern(1), u"one"))
                             .Add(Resident(attr::data, Pattern(2)))
                             .Add(Resident(attr::data, Pattern(3), u"three")));
    ASSERT_TRUE(p.parsed);
    std::vector<std::uint64_t> walked;
    for (Attribute* a = p->FirstAttribute(attr::data); a; a = p->NextAttribute(attr::data)) {
        walked.push_back(a->GetDataSize(nullptr));
        // If this lookup moved the cursor, the outer loop would skip or repeat streams.
        ASSERT_NE(p->FindDataStream(nullptr), nullptr);
        std::uint64_t pairs = 0;
        // Three streams give 9 pairs, 3 of them a stream with itself, which leaves 6. With one
        // shared position the inner loop would end the outer one early.
        for (Attribute* b : p->Attributes(attr::data))
            for (Attribute* c : p->Attributes(attr::data)) pairs += b != c;
        EXPECT_EQ(pairs, 6u);
    }
    EXPECT_EQ(walked, (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(p->Attributes(0x110).Count(), 0u);
}

}  // namespace
}  // namespace ntfs::test
