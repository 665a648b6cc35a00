/*
 * Feeds damaged NTFS volumes to the reader: single flipped bytes, cut volumes, extreme header
 * fields and saved input files. For flips and cuts, PatchedDevice lays the damage over the sample
 * bytes at read time, so no volume is copied for each change. The tests then run the shared
 * exercise functions on a VolumeReader and check the `consistent` flag they leave. A refused
 * volume or record passes; a result that contradicts the reader's other answers does not.
 */
#include "Exercise.h"
#include "Readers.h"
#include "ntfs/NonResidentAttribute.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace ntfs::test {
namespace {

// A volume over shared bytes, cut to `size`, with at most one byte replaced.
class PatchedDevice final : public os::Device {
public:
    // Keeps a reference, so the base bytes must outlive the device. A size beyond them is cut
    // back, which keeps the copy in ReadAt within the array.
    PatchedDevice(const Bytes& base, std::uint64_t size) : base_(base), size_(std::min<std::uint64_t>(size, base.size())) {}

    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        // Testing the offset first keeps `size_ - offset` from wrapping, and comparing `count`
        // with the rest avoids an overflowing sum. With size 1000, a read of 10 at 990 passes and
        // one of 11 fails.
        if (offset > size_ || count > size_ - offset) return false;
        std::memcpy(buffer, base_.data() + offset, count);
        // The patch goes into the caller's copy, since the base is shared. With the patch at 515,
        // a read of 512 bytes from 512 changes buffer[3].
        if (patchAt_ >= offset && patchAt_ - offset < count) static_cast<std::uint8_t*>(buffer)[patchAt_ - offset] = value_;
        return true;
    }
    std::uint64_t Size() const override { return size_; }

    void Patch(std::uint64_t at, std::uint8_t value) {
        patchAt_ = at;
        value_ = value;
    }

private:
    const Bytes& base_;
    std::uint64_t size_;
    // The highest offset lies beyond what a read can cover, so it means that no byte is replaced.
    std::uint64_t patchAt_ = ~std::uint64_t{0};
    std::uint8_t value_ = 0;
};

std::unique_ptr<VolumeReader> OpenPatched(const Bytes& base, std::uint64_t size, std::uint64_t at, std::uint8_t value) {
    // The patch is set before the reader takes the device, because the opening already reads from
    // it.
    auto device = std::make_unique<PatchedDevice>(base, size);
    device->Patch(at, value);
    return std::make_unique<VolumeReader>(std::move(device));
}

// Where byte `i` of record `n` lies on the volume, as the reader finds it.
std::optional<std::uint64_t> RecordByte(VolumeReader& volume, RecordNumber n, std::uint64_t i) {
    if (n < 16) return volume.mftOffset + n * volume.fileRecordSize + i;
    auto* data = dynamic_cast<NonResidentAttribute*>(volume.mftData);
    if (!data) return std::nullopt;
    // With 1024-byte records and 512-byte clusters, byte 5 of record 17 is stream offset 17413:
    // cluster 34, remainder 5. A run that starts at cluster 30 and is mapped to 200 puts it in
    // volume cluster 204.
    const std::uint64_t at = n * volume.fileRecordSize + i;
    const std::uint64_t vcn = at / volume.clusterSize;
    for (std::uint32_t k = 0; k < data->runs.Count(); ++k) {
        const DataRun& r = *data->runs.At(k);
        if (!r.Sparse() && vcn >= r.startVcn && vcn <= r.lastVcn)
            return (static_cast<std::uint64_t>(r.lcn) + vcn - r.startVcn) * volume.clusterSize + at % volume.clusterSize;
    }
    return std::nullopt;
}

// Every byte of every file record of the sample volumes, flipped two ways, one at a time:
// opening and reading the volume must end, stay inside its buffers and keep its results' word.
TEST(HostileInput, ByteFlipsInFileRecordsAreRefusedCleanly) {
    for (const auto& [sample, bytes] : SampleVolumes()) {
        SCOPED_TRACE(sample);
        auto intact = Open(bytes);
        ASSERT_EQ(intact->status, VolumeStatus::Ready);
        // Records that the opening reads are flipped under a fresh reader each time; the others
        // under one shared reader, which rereads them from its device on every load.
        auto sharedDevice = std::make_unique<PatchedDevice>(bytes, bytes.size());
        // Taken before the move, which empties the unique pointer; the device itself stays where
        // it is, so patches still reach the shared reader.
        PatchedDevice& patch = *sharedDevice;
        VolumeReader shared(std::move(sharedDevice));
        ExerciseResult total;
        for (RecordNumber n = 0; n < intact->RecordCount(); ++n) {
            const auto first = RecordByte(*intact, n, 0);
            if (!first || std::memcmp(bytes.data() + *first, "FILE", 4) != 0) continue;
            const RecordNumber base = ByteView(bytes.data() + *first + record::baseRecordOffset, 8).U64(0) & record::referenceMask;
            // Another record whose base field holds 0 or 3 is treated like records 0 and 3
            // themselves. For these the flip must be in place before the reader is constructed, or
            // the opening would see the intact byte.
            const bool opening = n == 0 || n == 3 || (base != n && (base == 0 || base == 3));
            for (std::uint64_t i = 0; i < intact->fileRecordSize; ++i) {
                const std::uint64_t at = *RecordByte(*intact, n, i);
                for (std::uint8_t flip : {0xFF, 0x01}) {
                    // Computed from the intact byte, so flips do not add up: 0x46 becomes 0xB9
                    // under 0xFF and 0x47 under 0x01.
                    const auto value = static_cast<std::uint8_t>(bytes[at] ^ flip);
                    std::unique_ptr<VolumeReader> fresh;
                    if (opening) fresh = OpenPatched(bytes, bytes.size(), at, value); else patch.Patch(at, value);
                    VolumeReader& volume = opening ? *fresh : shared;
                    ExerciseResult r;
                    CheckOpened(volume, r);
                    ExerciseRecord(volume, n, r, {.readBudget = 8u << 10});
                    ASSERT_TRUE(r.consistent) << "record " << n << " byte " << i << " ^ " << int(flip);
                    total.parsed += r.parsed;
                }
            }
        }
        // If every damaged record were refused, the checks would have little to look at; this
        // demands that some still parse.
        EXPECT_GT(total.parsed, 0u);
    }
}

TEST(HostileInput, TruncatedVolumesAreRefusedCleanly) {
    for (const auto& [sample, bytes] : SampleVolumes()) {
        SCOPED_TRACE(sample);
        auto intact = Open(bytes);
        const std::uint64_t record4 = intact->mftOffset + 4 * intact->fileRecordSize;
        // Short sizes grow by half plus one (0, 1, 2, 4, 7, 11, 17); from 1024 the step is 509,
        // three less than a 512-byte sector, so the cut drifts through sector positions instead of
        // repeating one.
        for (std::uint64_t size = 0; size < bytes.size(); size += size < 1024 ? 1 + size / 2 : 509) {
            auto volume = OpenPatched(bytes, size, ~std::uint64_t{0}, 0);
            const ExerciseResult r = ExerciseVolume(*volume, {.records = 32, .readBudget = 1u << 16});
            ASSERT_TRUE(r.consistent) << "cut at " << size;
            if (size < boot::size) {
                EXPECT_EQ(volume->status, VolumeStatus::ShortBootSector);
            }
            // Record 4 begins where record 3 ends, so a smaller volume lacks part of record 3 or
            // something before it.
            if (size < record4) {
                EXPECT_FALSE(volume->valid) << "cut at " << size;
            }
        }
    }
}

// Multi-byte header fields set to extremes that single byte flips do not reach.
TEST(HostileInput, ExtremeHeaderFieldsAreRefusedCleanly) {
    // Mixes resident and non-resident attributes of many types, so that a changed field reaches
    // different parsers. The attribute list also points to record 17, which names 16 as its base.
    const Record rich = Record{}
                            .Add(Resident(attr::standardInformation, StandardInfo(1, 2, 3)))
                            .Add(Resident(attr::attributeList, Concat({ListEntry(attr::fileName, 17), ListEntry(attr::data, 16)})))
                            .Add(Resident(attr::fileName, FileName(u"extreme.bin")))
                            .Add(NonResident({.runList = RunList({{2, 60}, {1, sparse}, {1, 70}}), .lastVcn = 3, .realSize = 2000}))
                            .Add(Resident(attr::data, Pattern(30), u"alt"))
                            .Add(Resident(attr::indexRoot, IndexRootValue(attr::fileName, Concat({IndexEntryBytes(u"x", false), IndexEntryBytes({}, true)})), u"$I30"))
                            .Add(NonResident({.type = attr::indexAllocation, .runList = RunList({{8, 80}}), .lastVcn = 7, .realSize = 4096, .name = u"$I30"}))
                            .Add(Resident(attr::bitmap, Bytes{1, 0, 0, 0, 0, 0, 0, 0}, u"$I30"));
    TestVolume v;
    v.PutRecord(17, Record{.baseRecord = 16}.Add(Resident(attr::fileName, FileName(u"EXTREM~1.BIN", 2))));
    const Bytes built = rich.Build(1024);
    std::vector<std::size_t> starts;
    // Adding up the sizes counts on Build placing the attributes back to back in this order.
    std::size_t at = Get16(built, record::firstAttributeOffset);
    for (const Bytes& a : rich.attributes) {
        starts.push_back(at);
        at += a.size();
    }
    // Narrow widths keep the low bytes only: 0x7FFFFFFFFFFFFFFF in 4 bytes is 0xFFFFFFFF, and
    // 0x80000000 in 2 bytes is 0.
    const std::uint64_t values[] = {0, ~std::uint64_t{0}, std::uint64_t{1} << 63, 0x7FFF'FFFF'FFFF'FFFF, 1, 0x8000, 0x80000000};
    unsigned parsed = 0;
    for (std::size_t start : starts) {
        for (std::size_t field = 0; field < 0x48; field += 2) {
            for (unsigned width : {2u, 4u, 8u}) {
                for (std::uint64_t value : values) {
                    Bytes rec = built;
                    // Low byte first, so 0x8000 in width 4 becomes 00 80 00 00; the bound keeps
                    // the last attribute's offsets within the record.
                    for (unsigned k = 0; k < width && start + field + k < 1024; ++k)
                        rec[start + field + k] = static_cast<std::uint8_t>(value >> (8 * k));
                    Protect(rec, 512);  // keep the sectors whole, so the walk sees the change
                    v.Write(v.RecordOffset(16), rec);
                    auto volume = Open(v);
                    ExerciseResult r;
                    ExerciseRecord(*volume, 16, r, {.readBudget = 1u << 16});
                    ASSERT_TRUE(r.consistent) << "attribute at " << start << " field " << field << " width " << width;
                    parsed += r.parsed;
                }
            }
        }
    }
    EXPECT_GT(parsed, 0u);
}

// Inputs that once broke the reader, kept as files.
TEST(HostileInput, RegressionInputsAreRefusedCleanly) {
    namespace fs = std::filesystem;
    const fs::path dir = VANTREO_NTFS_REGRESSIONS;
    unsigned seen = 0;
    if (fs::is_directory(dir)) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            auto volume = Open(bytes);
            EXPECT_TRUE(ExerciseVolume(*volume).consistent) << entry.path();
            ++seen;
        }
    }
    // A missing or empty directory shows up as skipped and not as a pass.
    if (seen == 0) GTEST_SKIP() << "no regression inputs in " << dir;
}

}  // namespace
}  // namespace ntfs::test
