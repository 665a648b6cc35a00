/*
 * Checks how raw attribute bytes become attribute objects, and what those objects then report. The
 * factory tests pass hand-built records straight to CreateAttribute of a parsed file record and
 * look at the dynamic type of the result, or at null when the header does not fit. The other tests
 * add records to a file record, parse it and reach the attributes through the parser's lookups.
 * From there they check where resident reads end, how much buffer a name needs and which fields
 * the typed classes decode.
 */
#include "Readers.h"
#include "ntfs/AttributeListAttribute.h"
#include "ntfs/BitmapAttribute.h"
#include "ntfs/DataAttribute.h"
#include "ntfs/FileNameAttribute.h"
#include "ntfs/IndexAllocationAttribute.h"
#include "ntfs/IndexRootAttribute.h"
#include "ntfs/StandardInfoAttribute.h"
#include "ntfs/VolumeInfoAttribute.h"
#include "ntfs/VolumeNameAttribute.h"

#include <gtest/gtest.h>

namespace ntfs::test {
namespace {

// The class the factory chose, most derived first.
std::string Kind(Attribute* a) {
    if (!a) return "null";
    if (dynamic_cast<StandardInfoAttribute*>(a)) return "StandardInfo";
    if (dynamic_cast<AttributeListAttribute<ResidentAttribute>*>(a)) return "List/resident";
    if (dynamic_cast<AttributeListAttribute<NonResidentAttribute>*>(a)) return "List/non-resident";
    if (dynamic_cast<FileNameAttribute*>(a)) return "FileName";
    if (dynamic_cast<VolumeNameAttribute*>(a)) return "VolumeName";
    if (dynamic_cast<VolumeInfoAttribute*>(a)) return "VolumeInfo";
    if (dynamic_cast<DataAttribute<ResidentAttribute>*>(a)) return "Data/resident";
    if (dynamic_cast<DataAttribute<NonResidentAttribute>*>(a)) return "Data/non-resident";
    if (dynamic_cast<IndexRootAttribute*>(a)) return "IndexRoot";
    if (dynamic_cast<IndexAllocationAttribute*>(a)) return "IndexAllocation";
    if (dynamic_cast<BitmapAttribute<ResidentAttribute>*>(a)) return "Bitmap/resident";
    if (dynamic_cast<BitmapAttribute<NonResidentAttribute>*>(a)) return "Bitmap/non-resident";
    // The two generic forms are tried after the typed classes. A typed object that derives from
    // one of them would match here too, so testing these earlier would hide its real class.
    if (dynamic_cast<ResidentAttribute*>(a)) return "Resident";
    if (dynamic_cast<NonResidentAttribute*>(a)) return "NonResident";
    return "other";
}

// An attribute whose header fits both forms: a resident value placed past the non-resident
// header, and an empty run list; byte 8 then decides what the header claims.
Bytes EitherHeader(std::uint32_t type, bool nonResident) {
    // Starts from a non-resident record, so the fields of that form are already filled in; the
    // resident fields are then laid over it.
    Bytes a = NonResident({.type = type, .runList = {0}});
    a.resize(0x80);
    // The buffer was just resized, so the stored length must follow it. The value takes 0x40 bytes
    // at offset 0x40 and ends exactly at 0x80, the largest value that still fits.
    Put32(a, attr::lengthOffset, 0x80);
    Put32(a, attr::valueLengthOffset, 0x40);
    Put16(a, attr::valueOffsetOffset, 0x40);
    Put16(a, attr::runListOffsetOffset, 0x40);
    a[0x40] = 0;  // an empty run list, and the value's first byte
    a[attr::nonResidentOffset] = nonResident ? 1 : 0;
    return a;
}

// Parses record 3 of a default test volume once per test and keeps the result, because
// CreateAttribute is a member of the parsed record. The bytes under test need not belong to that
// record.
class Factory : public testing::Test {
protected:
    void SetUp() override {
        parsed_ = Parse(TestVolume{}, 3);
        // A fatal failure in SetUp makes googletest skip the test body, so Create does not run on
        // a record that failed to load.
        ASSERT_TRUE(parsed_.loaded);
    }
    std::unique_ptr<Attribute> Create(const Bytes& a) { return parsed_->CreateAttribute(ByteView(a.data(), a.size())); }

    Parsed parsed_;
};

TEST_F(Factory, PicksTheClassByTypeAndForm) {
    struct Case {
        std::uint32_t type;
        const char* resident;
        const char* nonResident;
    };
    // Three types (attributeList, data, bitmap) have one class per form, so their columns differ.
    // Six have a single class whatever byte 8 says. The last five rows have no class of their own
    // and fall back to the generic class of the claimed form.
    const Case cases[] = {
        {attr::standardInformation, "StandardInfo", "StandardInfo"},
        {attr::attributeList, "List/resident", "List/non-resident"},
        {attr::fileName, "FileName", "FileName"},
        {attr::volumeName, "VolumeName", "VolumeName"},
        {attr::volumeInformation, "VolumeInfo", "VolumeInfo"},
        {attr::data, "Data/resident", "Data/non-resident"},
        {attr::indexRoot, "IndexRoot", "IndexRoot"},
        {attr::indexAllocation, "IndexAllocation", "IndexAllocation"},
        {attr::bitmap, "Bitmap/resident", "Bitmap/non-resident"},
        {0x40, "Resident", "NonResident"},
        {0x50, "Resident", "NonResident"},
        {0xC0, "Resident", "NonResident"},
        {0x100, "Resident", "NonResident"},
        {0x85, "Resident", "NonResident"},
    };
    for (const Case& c : cases) {
        // The byte buffer and the unique_ptr are temporaries that live until the end of the full
        // expression, so Kind looks at a live object.
        EXPECT_EQ(Kind(Create(EitherHeader(c.type, false)).get()), c.resident) << std::hex << c.type;
        EXPECT_EQ(Kind(Create(EitherHeader(c.type, true)).get()), c.nonResident) << std::hex << c.type;
    }
}

// Most rows break a single thing in a record, usually by the smallest step that no longer fits, so
// a bound that is off by one shows up as a non-null result.
TEST_F(Factory, RefusesHeadersThatDoNotFitTheirForm) {
    const Bytes resident = Resident(attr::data, Pattern(16), u"name");
    const Bytes nonResident = NonResident({.runList = RunList({{1, 60}}), .realSize = 512, .name = u"name"});
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Takes the record by value, so each row changes its own copy and the two base records stay
    // intact for the checks at the end.
    auto edit = [](Bytes b, auto&& change) {
        change(b);
        return b;
    };
    // The cuts at 0x0F, 0x17 and 0x3F each stop one byte short of a header. A four-character name
    // needs 8 bytes, and an offset of size - 7 leaves 7. A value length of 0xFFFFFFFF catches a
    // 32-bit sum: offset plus length would wrap to offset - 1 and seem to fit.
    const Case cases[] = {
        {"common header cut", Bytes(resident.begin(), resident.begin() + 0x0F)},
        {"resident header cut", edit(Resident(attr::data, {}), [](Bytes& b) { b.resize(0x17); })},
        {"value past the end", edit(resident, [](Bytes& b) { Put32(b, attr::valueLengthOffset, 17 + static_cast<std::uint32_t>(b.size())); })},
        {"value offset past the end", edit(resident, [](Bytes& b) { Put16(b, attr::valueOffsetOffset, static_cast<std::uint16_t>(b.size() + 1)); })},
        {"value length 0xFFFFFFFF", edit(resident, [](Bytes& b) { Put32(b, attr::valueLengthOffset, 0xFFFFFFFF); })},
        {"resident name past the end", edit(resident, [](Bytes& b) { Put16(b, attr::nameOffsetOffset, static_cast<std::uint16_t>(b.size() - 7)); })},
        {"non-resident header cut", Bytes(nonResident.begin(), nonResident.begin() + 0x3F)},
        {"run list offset at the end", edit(nonResident, [](Bytes& b) { Put16(b, attr::runListOffsetOffset, static_cast<std::uint16_t>(b.size())); })},
        {"non-resident name past the end", edit(nonResident, [](Bytes& b) { b[attr::nameLengthOffset] = 0xFF; })},
        {"fixed resident form cut", edit(Resident(attr::fileName, FileName(u"x")), [](Bytes& b) {
             // A file name is built as a resident attribute even when byte 8 says otherwise. Its
             // value bounds must therefore be checked as resident: a length of 0x1000 runs far
             // past this record and has to be refused despite the flag.
             b[attr::nonResidentOffset] = 1;
             Put32(b, attr::valueLengthOffset, 0x1000); })},
        {"fixed non-resident form cut", edit(Resident(attr::indexAllocation, Pattern(8)), [](Bytes&) {})},
    };
    for (const Case& c : cases) EXPECT_EQ(Create(c.bytes), nullptr) << c.what;
    // Both base records are accepted unedited, which shows that the refusals of their edited
    // copies come from the edits.
    EXPECT_NE(Create(resident), nullptr);
    EXPECT_NE(Create(nonResident), nullptr);
}

TEST(ResidentAttribute, ReadDataStopsAtTheValueEnd) {
    const Bytes value = Pattern(100, 21);
    auto p = ParseRecord(Record{}.Add(Resident(attr::data, value)));
    Attribute* data = p->FindDataStream(nullptr);
    ASSERT_NE(data, nullptr);
    std::uint64_t allocated = 0;
    // A resident value has no separate allocation, so both sizes are its length, and RunsValid
    // holds although there are no runs.
    EXPECT_EQ(data->GetDataSize(&allocated), 100u);
    EXPECT_EQ(allocated, 100u);
    EXPECT_TRUE(data->RunsValid());

    struct Case {
        std::uint64_t offset;
        std::uint32_t length;
        bool ok;
        std::uint32_t got;
    };
    // A read at 90 for 64 bytes is cut to the 10 that remain. Offset 100 is already past the last
    // byte and fails, while length 0 succeeds at any offset, even 500. The two extreme rows catch
    // wrapped sums: ~0 + 1 is 0 in 64 bits, and 10 + 0xFFFFFFFF is 9 in 32 bits.
    const Case cases[] = {
        {0, 100, true, 100}, {90, 64, true, 10}, {99, 1, true, 1}, {100, 1, false, 0},
        {~std::uint64_t{0}, 1, false, 0}, {0, 0, true, 0}, {500, 0, true, 0}, {10, 0xFFFFFFFF, true, 90},
    };
    for (const Case& c : cases) {
        Bytes out(128, 0xEE);
        // Starts at a value no row expects, so a successful call that leaves the count unset is
        // noticed, above all in the zero-length rows.
        std::uint32_t got = 7;
        const std::uint32_t room = std::min<std::uint32_t>(c.length, 128);
        // The huge length is passed on unclipped although the buffer holds 128 bytes. The value
        // has 90 bytes after offset 10, so a correct read stays inside.
        EXPECT_EQ(data->ReadData(c.offset, out.data(), c.length == 0xFFFFFFFF ? c.length : room, &got), c.ok) << c.offset;
        if (!c.ok) continue;
        EXPECT_EQ(got, c.got) << c.offset;
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + got, value.begin() + static_cast<std::ptrdiff_t>(c.offset)));
        EXPECT_EQ(out[got], 0xEE);
    }
}

// A name that does not fit is reported as its negated length, and the buffer is left untouched.
// With 255 characters, room for 255 gives -255 and room for 256 gives 255, the NUL not being
// counted.
TEST(Attribute, GetNameNeedsRoomForTheNul) {
    const std::u16string longest(255, u'n');
    auto p = ParseRecord(Record{}.Add(Resident(attr::data, Pattern(4))).Add(Resident(attr::data, Pattern(4), longest)));
    Attribute* unnamed = p->FirstAttribute(attr::data);
    // NextAttribute is given just the type, so it goes on from the FirstAttribute call before it;
    // swapping the two lines would change what each returns.
    Attribute* named = p->NextAttribute(attr::data);
    ASSERT_NE(named, nullptr);
    std::u16string buffer(260, u'#');
    EXPECT_EQ(unnamed->GetName(buffer.data(), 260), 0);
    EXPECT_EQ(buffer, std::u16string(260, u'#'));
    EXPECT_EQ(named->GetName(buffer.data(), 255), -255);
    EXPECT_EQ(buffer, std::u16string(260, u'#'));
    EXPECT_EQ(named->GetName(buffer.data(), 256), 255);
    EXPECT_EQ(buffer.substr(0, 256), longest + u'\0');
    EXPECT_EQ(p->FindDataStream(longest.c_str()), named);
}

TEST(TypedAttributes, ExposeTheirValues) {
    Bytes label = Utf16Bytes(u"D\u00e9X");
    label.push_back(0x41);  // a 7-byte value: the odd byte is not a character
    auto p = ParseRecord(Record{}
                             .Add(Resident(attr::fileName, FileName(u"SHORT~1.TXT", filename::dosNamespace)))
                             .Add(Resident(attr::volumeName, label))
                             .Add(Resident(attr::volumeInformation, VolumeInformation(3, 1))));
    ASSERT_TRUE(p.parsed);
    auto* dos = dynamic_cast<FileNameAttribute*>(p->FirstAttribute(attr::fileName));
    ASSERT_NE(dos, nullptr);  // built, though GetFileName passes over it
    EXPECT_EQ(dos->Namespace(), filename::dosNamespace);
    char16_t name[32];
    EXPECT_EQ(dos->GetFileName(name, 32), 11);
    EXPECT_EQ(std::u16string(name), u"SHORT~1.TXT");
    // The DOS-namespace name is the only one in this record, so the record-level lookup has
    // nothing to return and gives 0.
    EXPECT_EQ(p->GetFileName(name, 32), 0);

    auto* volumeName = dynamic_cast<VolumeNameAttribute*>(p->FirstAttribute(attr::volumeName));
    ASSERT_NE(volumeName, nullptr);
    EXPECT_EQ(volumeName->valueLength, 7u);
    // Seven bytes hold three whole UTF-16 characters; valueLength keeps the raw 7, while the name
    // drops the odd byte.
    EXPECT_EQ(volumeName->nameLength, 3u);
    EXPECT_EQ(volumeName->name, u"D\u00e9X");
    // The narrow copy is UTF-8: U+00E9 becomes the two bytes C3 A9, so three characters take four
    // bytes.
    EXPECT_EQ(volumeName->nameAnsi, "D\xC3\xA9X");

    auto* info = dynamic_cast<VolumeInfoAttribute*>(p->FirstAttribute(attr::volumeInformation));
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->HasVersion());
    // The major number goes in the high byte and the minor in the low one, so 3 and 1 give 0x0301.
    EXPECT_EQ(info->Version(), 0x0301);
}

}  // namespace
}  // namespace ntfs::test
