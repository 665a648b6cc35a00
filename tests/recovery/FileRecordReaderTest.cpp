/*
 * Checks how a record reader explains a file record it cannot open, using crafted records on test
 * volumes. The first test runs a table of cases, each on a fresh volume with its own reader, and
 * compares the load fault, the parse fault and the final reason. The second serves the volume as
 * an image file through a fault-injecting mount, so that reading the record fails, then opens it
 * again with the same reader once the rule is gone.
 */
#include "recovery/FileRecordReader.h"

#include "CraftedFiles.h"
#include "TestVolume.h"
#include "ntfs/VolumeReader.h"
#include "os/FileDevice.h"
#include "tests/faultfs/FaultFs.h"
#include "tests/os/ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace recovery {
namespace {

using namespace recovery::test;

using ntfs::ParseFault;
using ntfs::RecordFault;
using ntfs::test::Bytes;
using ntfs::test::Pattern;
using ntfs::test::Record;
using ntfs::test::Resident;
using ntfs::test::TestVolume;
namespace attr = ntfs::attr;

// NTFS keeps records 0 to 15 for its own metadata files, so a record put here replaces none of
// them.
constexpr ntfs::RecordNumber file = 16;

// Only the value offset changes, so the record still loads and the damage shows up when its
// attributes are parsed.
Bytes DamagedName() {
    Bytes name = Name(u"lost.txt");
    ntfs::test::Put16(name, attr::valueOffsetOffset, 0x7FF0);  // the value would lie past the attribute
    return name;
}

Record Compressed(std::vector<Bytes> more) {
    Record r = Deleted(u"lost.txt", std::move(more));
    // Replaces the standard information in place, which relies on Deleted putting it first.
    r.attributes[0] = Info(leapDay, ntfs::stdinfo::compressed);
    return r;
}

// Each fault the reader finds in a record, and the reason a recovery gives for it.
TEST(FileRecordReader, SaysWhyFromTheFaultTheReaderFound) {
    const Bytes data = Resident(attr::data, Pattern(40));
    Record encrypted = Deleted(u"lost.txt", {data});
    encrypted.attributes[0] = Info(leapDay, ntfs::stdinfo::encrypted);
    // Built by hand so that the damaged name is the only one; flags of 0 leave the in-use bit
    // clear, as in a deleted file.
    Record damaged;
    damaged.flags = 0;
    damaged.Add(Info()).Add(DamagedName()).Add(data);
    const struct Case {
        const char* what;
        Record record;
        // Damages the bytes on the volume, not the record. The torn case flips a bit in byte 511,
        // the end of the first 512-byte sector, which then no longer matches the update sequence
        // number.
        std::function<void(TestVolume&)> spoil;
        RecordFault load;
        ParseFault parse;
        Reason reason;
    } cases[] = {
        {"intact", Deleted(u"lost.txt", {data}), {}, RecordFault::None, ParseFault::None, Reason::None},
        {"zeroed", Deleted(u"lost.txt", {data}),
         [](TestVolume& v) { v.Write(v.RecordOffset(file), Bytes(v.geometry().recordSize)); }, RecordFault::Signature,
         ParseFault::None, Reason::RecordDamaged},
        {"torn", Deleted(u"lost.txt", {data}),
         [](TestVolume& v) { v.bytes()[v.RecordOffset(file) + 511] ^= 0x40; }, RecordFault::Fixups, ParseFault::None,
         Reason::RecordDamaged},
        {"a name that does not fit its attribute", damaged, {}, RecordFault::None, ParseFault::Malformed,
         Reason::AttributesDamaged},
        // 0x210 tests the mask's bit of 0x10, and no list holds it.
        {"an attribute of a type beyond the lists", Deleted(u"lost.txt", {Resident(0x210, Pattern(4)), data}), {},
         RecordFault::None, ParseFault::UnknownType, Reason::AttributesDamaged},
        {"encrypted", encrypted, {}, RecordFault::None, ParseFault::Encrypted, Reason::FileEncrypted},
        {"compressed: its data is decoded", Compressed({data}), {}, RecordFault::None, ParseFault::Compressed,
         Reason::None},
        {"compressed, then a damaged attribute", Compressed({DamagedName(), data}), {}, RecordFault::None,
         ParseFault::Malformed, Reason::AttributesDamaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestVolume v;
        v.PutRecord(file, c.record);
        // Runs after PutRecord, which would otherwise write over the damage. Calling an empty
        // std::function throws, hence the test.
        if (c.spoil) c.spoil(v);
        ntfs::VolumeReader volume(v.Device());
        FileRecordReader reader(volume);
        Reason why = Reason::None;
        const ntfs::Attribute* stream = reader.OpenUnnamedStream(file, &why);
        EXPECT_EQ(reader.Record().loadFault, c.load);
        if (c.load == RecordFault::None) {
            EXPECT_EQ(reader.Record().parseFault, c.parse);
        }
        EXPECT_EQ(why, c.reason);
        // A parse fault alone does not withhold the stream: the plain compressed case reports
        // ParseFault::Compressed, yet has Reason::None and a stream.
        EXPECT_EQ(stream != nullptr, c.reason == Reason::None);
        EXPECT_EQ(reader.Parsed(), c.reason == Reason::None);
    }
}

// The kernel's EIO where the record lies: unreadable, not damaged.
TEST(FileRecordReader, ARecordTheDeviceCannotReadIsUnreadable) {
    os::test::ScratchDir scratch;
    for (const char* folder : {"backing", "mnt"}) std::filesystem::create_directory(scratch.Path() / folder);
    TestVolume v;
    v.PutRecord(file, Deleted(u"lost.txt", {Resident(attr::data, Pattern(40))}));
    const Bytes& bytes = v.bytes();
    scratch.Write("backing/disk.img", std::string(bytes.begin(), bytes.end()));
    ::test::FaultFs faults(scratch / "backing", scratch / "mnt");
    if (!faults.Mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
    // Fails reads in the 512 bytes at the record's offset with error 5, EIO. The volume's other
    // structures stay readable, so it still becomes Ready below.
    faults.SetRules("read disk.img " + std::to_string(v.RecordOffset(file)) + " 512 5\n");
    int error = 0;
    // Opened through the mount, since reads from the backing folder would bypass the rule.
    auto device = os::FileDevice::Open(scratch / "mnt/disk.img", 0, 0, &error);
    ASSERT_TRUE(device) << error;
    ntfs::VolumeReader volume(std::move(device));
    ASSERT_EQ(volume.status, ntfs::VolumeStatus::Ready);
    FileRecordReader reader(volume);
    Reason why = Reason::None;
    EXPECT_EQ(reader.OpenUnnamedStream(file, &why), nullptr);
    EXPECT_EQ(reader.Record().loadFault, RecordFault::Unreadable);
    EXPECT_EQ(why, Reason::RecordUnreadable);
    // The reader and volume stay the same, so a failed read must not be remembered.
    faults.SetRules("");
    EXPECT_NE(reader.OpenUnnamedStream(file, &why), nullptr);
}

}  // namespace
}  // namespace recovery
