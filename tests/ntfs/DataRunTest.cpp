/*
 * Checks the path from an encoded run list to the bytes of a non-resident stream. DecodeRun is
 * tested alone on single elements, then whole lists are parsed into runs with absolute cluster
 * numbers, and then streams are read through those runs. For the parsing and reading tests, Stream
 * or the test itself stores the attribute in record 16 of a test volume and parses that record.
 * Reads are checked across run borders, over sparse runs, at the real size, and where runs or the
 * device end too early.
 */
#include "Readers.h"
#include "ntfs/NonResidentAttribute.h"

#include <gtest/gtest.h>

#include <limits>

namespace ntfs::test {
namespace {

constexpr std::uint32_t C = 512;  // cluster size of these volumes

TEST(DecodeRun, ReadsOneElement) {
    struct Case {
        const char* what;
        Bytes list;
        bool ok;
        std::uint64_t length = 0;
        std::int64_t delta = 0;
        std::size_t next = 0;
    };
    // The first byte holds two nibbles: the low one gives the number of length bytes, the high one
    // the number of offset bytes, both fields little-endian. In 32 00 01 FF FF FF the length is
    // 0x0100 = 256, the signed offset is -1, and the cursor ends at 1 + 2 + 3 = 6. A field may
    // have 8 bytes at most, a length with its top bit set counts as negative, and 0x22 needs five
    // bytes where the list has four.
    const Case cases[] = {
        {"24 clusters at +64", {0x11, 0x18, 0x40}, true, 24, 64, 3},
        {"16 clusters at -16", {0x11, 0x10, 0xF0}, true, 16, -16, 3},
        {"sparse", {0x01, 0x08}, true, 8, 0, 2},
        {"two-byte offset", {0x21, 0x05, 0x00, 0x01}, true, 5, 256, 4},
        {"three-byte negative offset", {0x32, 0x00, 0x01, 0xFF, 0xFF, 0xFF}, true, 256, -1, 6},
        {"eight-byte fields", {0x88, 1, 0, 0, 0, 0, 0, 0, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0x80}, true,
         0x7F00000000000001ull, std::numeric_limits<std::int64_t>::min(), 17},
        {"negative length", {0x08, 0, 0, 0, 0, 0, 0, 0, 0x80}, false},
        {"length nibble 9", {0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false},
        {"offset nibble 9", {0x91, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false},
        {"fields leave the list", {0x22, 0x01, 0x02, 0x03}, false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t cursor = 0;
        NonResidentAttribute::DecodedRun run;
        ASSERT_EQ(NonResidentAttribute::DecodeRun(ByteView(c.list.data(), c.list.size()), &cursor, &run), c.ok);
        if (!c.ok) {
            // A refused element leaves the cursor where it was.
            EXPECT_EQ(cursor, 0u);
            continue;
        }
        EXPECT_EQ(run.length, c.length);
        EXPECT_EQ(run.offsetDelta, c.delta);
        EXPECT_EQ(cursor, c.next);
    }
}

// A run as it should look once parsed. An lcn of -1 marks a sparse run, and lastVcn is inclusive,
// so a run of no clusters ends one below its start.
struct Expected {
    std::int64_t lcn;
    std::uint64_t clusters, startVcn, lastVcn;
};

// A $DATA of `fields` in record 16 of a 600-cluster volume, parsed.
Parsed Stream(NonResidentFields fields, TestVolume* volume = nullptr) {
    // A caller that needs known cluster contents writes them to its own volume first and passes it
    // in; otherwise the local one is used. Either way record 16 is written before parsing.
    Geometry g;
    g.clusters = 600;
    TestVolume local(g);
    TestVolume& v = volume ? *volume : local;
    v.PutRecord(16, Record{}.Add(NonResident(fields)));
    return Parse(v, 16);
}

// Offsets in the list are relative to the run before, and VCNs follow from adding up the lengths,
// so one wrong step shifts each later run. The rows check both sums as well as what is kept when
// decoding stops early.
TEST(ParseRuns, DecodesRunListsIntoAbsoluteRuns) {
    struct Case {
        const char* what;
        Bytes list;
        std::uint64_t firstVcn, lastVcn;
        bool valid;
        std::vector<Expected> runs;
    };
    // An offset of F0 is -16, so 64 is followed by 48. A sparse run leaves the running LCN alone:
    // 64, hole, then 64 + 16 = 80. A run past the last VCN drops the whole list, while a negative
    // LCN (64 - 128) keeps the runs before it; both make the list invalid. A nibble above 8 just
    // ends decoding, and the list stays valid. In the last row the lengths add up to exactly 2^64,
    // so a 64-bit VCN count would come back to 0.
    const Case cases[] = {
        {"one run", {0x11, 0x18, 0x40, 0}, 0, 23, true, {{64, 24, 0, 23}}},
        {"a run below the one before", {0x11, 0x18, 0x40, 0x11, 0x10, 0xF0, 0}, 0, 39, true,
         {{64, 24, 0, 23}, {48, 16, 24, 39}}},
        {"sparse run keeps the running LCN", {0x11, 0x04, 0x40, 0x01, 0x08, 0x11, 0x04, 0x10, 0}, 0, 15, true,
         {{64, 4, 0, 3}, {-1, 8, 4, 11}, {80, 4, 12, 15}}},
        {"offset bytes of zero are cluster 0", {0x21, 0x04, 0x00, 0x00, 0}, 0, 3, true, {{0, 4, 0, 3}}},
        {"a zero offset later is the previous run's start", {0x11, 0x02, 0x40, 0x11, 0x02, 0x00, 0}, 0, 3, true,
         {{64, 2, 0, 1}, {64, 2, 2, 3}}},
        {"empty list", {0}, 0, 0, true, {}},
        {"nibble above 8 ends decoding", {0x11, 0x04, 0x40, 0x19, 0x04, 0x40, 0}, 0, 7, true, {{64, 4, 0, 3}}},
        {"run past the last VCN", {0x11, 0x18, 0x40, 0}, 0, 22, false, {}},
        {"second run past the last VCN", {0x11, 0x04, 0x40, 0x11, 0x04, 0x10, 0}, 0, 6, false, {}},
        {"negative running LCN", {0x11, 0x04, 0x40, 0x11, 0x04, 0x80, 0}, 0, 7, false, {{64, 4, 0, 3}}},
        {"first run of no clusters", {0x11, 0x00, 0x40, 0}, 0, 3, false, {}},
        {"later run of no clusters", {0x11, 0x04, 0x40, 0x11, 0x00, 0x10, 0x11, 0x04, 0x10, 0}, 0, 7, true,
         {{64, 4, 0, 3}, {80, 0, 4, 3}, {96, 4, 4, 7}}},
        {"VCNs start at the first VCN", {0x11, 0x18, 0x40, 0}, 10, 33, true, {{64, 24, 10, 33}}},
        {"runs wrapping the VCN space",
         {0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x11,   // 2^63 - 1 clusters
          0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x01,   // as many again
          0x11, 0x02, 0x01, 0},                                          // two more wrap past 2^64
         0, ~std::uint64_t{0}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = Stream({.runList = c.list, .firstVcn = c.firstVcn, .lastVcn = c.lastVcn, .realSize = 4 * C});
        ASSERT_TRUE(p.parsed);
        auto* a = dynamic_cast<NonResidentAttribute*>(p->FindDataStream(nullptr));
        // The attribute is built even if its runs are refused; RunsValid is what tells the two
        // apart.
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->RunsValid(), c.valid);
        ASSERT_EQ(a->runs.Count(), c.runs.size());
        for (std::size_t i = 0; i < c.runs.size(); ++i) {
            const DataRun& r = *a->runs.At(i);
            EXPECT_EQ(r.lcn, c.runs[i].lcn) << i;
            EXPECT_EQ(r.clusters, c.runs[i].clusters) << i;
            EXPECT_EQ(r.startVcn, c.runs[i].startVcn) << i;
            EXPECT_EQ(r.lastVcn, c.runs[i].lastVcn) << i;
            EXPECT_EQ(r.Sparse(), c.runs[i].lcn == -1) << i;
        }
    }
}

Bytes Cluster(std::uint8_t seed) { return Pattern(C, seed); }

// from + count must not go past the end of b, as nothing checks it here.
Bytes Slice(const Bytes& b, std::size_t from, std::size_t count) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

TEST(NonResidentRead, PiecesTogetherHeadWholeClustersAndTail) {
    Geometry g;
    g.clusters = 600;
    TestVolume v(g);
    v.WriteCluster(103, Cluster(3));
    v.WriteCluster(500, Cluster(50));
    v.WriteCluster(501, Cluster(51));
    // VCN 3 is the last cluster of the first run, at LCN 103, and VCN 4 is the first of the
    // second, at LCN 500.
    auto p = Stream({.runList = RunList({{4, 100}, {4, 500}}), .lastVcn = 7, .allocatedSize = 8 * C, .realSize = 8 * C - 100}, &v);
    Attribute* a = p->FindDataStream(nullptr);
    ASSERT_NE(a, nullptr);
    std::uint64_t allocated = 0;
    EXPECT_EQ(a->GetDataSize(&allocated), 8 * C - 100);
    EXPECT_EQ(allocated, 8 * C);

    Bytes out(1024, 0xEE);
    std::uint32_t got = 0;
    // Starts 10 bytes into VCN 3 and crosses into the second run: 502 bytes from cluster 103, all
    // 512 of cluster 500 and 10 of cluster 501 make 1024.
    ASSERT_TRUE(a->ReadData(3 * C + 10, out.data(), 1024, &got));
    EXPECT_EQ(got, 1024u);
    EXPECT_EQ(out, Concat({Slice(Cluster(3), 10, C - 10), Cluster(50), Slice(Cluster(51), 0, 10)}));
}

// Notes every read that reaches the device.
class RecordingDevice final : public os::Device {
public:
    struct Read {
        std::uint64_t offset;
        std::size_t count;
        bool once;
        bool operator==(const Read&) const = default;
    };
    // Owns the inner device but just refers to the list, so the list must outlive this object.
    RecordingDevice(std::unique_ptr<os::Device> inner, std::vector<Read>& reads) : inner_(std::move(inner)), reads_(reads) {}
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        reads_.push_back({offset, count, false});
        return inner_->ReadAt(offset, buffer, count);
    }
    // Forwards to the inner ReadAt, so the data is the same for both calls; the once flag is what
    // tells them apart in the notes.
    bool ReadOnce(std::uint64_t offset, void* buffer, std::size_t count) override {
        reads_.push_back({offset, count, true});
        return inner_->ReadAt(offset, buffer, count);
    }
    std::uint64_t Size() const override { return inner_->Size(); }

private:
    std::unique_ptr<os::Device> inner_;
    std::vector<Read>& reads_;
};

// A read that reaches the end of the stream goes out as one ReadOnce per run, cut at the real size
// and not rounded up to a cluster. A read that stops earlier uses ReadAt. In the second row both
// reads are ReadOnce, although the first ends on a cluster border. In the third, 1024 bytes are
// asked for at offset 1024 of 1636, so 612 are read.
TEST(NonResidentRead, TheLastPieceIsReadExactlyInOneReadPerRun) {
    using Read = RecordingDevice::Read;
    const struct {
        const char* what;
        Bytes runList;
        std::uint64_t clusters, size, offset, length;
        std::vector<Read> reads;
    } cases[] = {
        {"whole clusters and the tail side by side", RunList({{4, 100}}), 4, 3 * C + 100, 0, 3 * C + 100,
         {{100 * C, 3 * C + 100, true}}},
        {"a tail in another run", RunList({{3, 100}, {2, 500}}), 5, 5 * C - 100, 0, 5 * C - 100,
         {{100 * C, 3 * C, true}, {500 * C, 2 * C - 100, true}}},
        {"the last piece of a longer read", RunList({{4, 100}}), 4, 3 * C + 100, 2 * C, 2 * C,
         {{102 * C, C + 100, true}}},
        {"a piece before the end: whole clusters", RunList({{4, 100}}), 4, 3 * C + 100, 0, 2 * C,
         {{100 * C, 2 * C, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Geometry g;
        g.clusters = 600;
        TestVolume v(g);
        v.PutRecord(16, Record{}.Add(NonResident(
                            {.runList = c.runList, .lastVcn = c.clusters - 1, .allocatedSize = c.clusters * C, .realSize = c.size})));
        // Declared before the parsed record, so it is destroyed after the device that writes to
        // it.
        std::vector<Read> reads;
        Parsed p = Parse(std::make_unique<VolumeReader>(std::make_unique<RecordingDevice>(v.Device(), reads)), 16);
        Attribute* a = p->FindDataStream(nullptr);
        ASSERT_NE(a, nullptr);
        // Drops the reads made while opening the volume and parsing the record, leaving those of
        // the stream itself.
        reads.clear();
        Bytes out(c.length);
        std::uint32_t got = 0;
        ASSERT_TRUE(a->ReadData(c.offset, out.data(), static_cast<std::uint32_t>(c.length), &got));
        EXPECT_EQ(got, std::min(c.length, c.size - c.offset));
        EXPECT_EQ(reads, c.reads);
    }
}

TEST(NonResidentRead, SparseRunsReadAsZeros) {
    Geometry g;
    g.clusters = 600;
    TestVolume v(g);
    // Fills clusters 60 to 179 with patterns, which the second half reads back from LCN 60 and 61.
    // With the buffer preset to 0xEE as well, zeros in the result must have been written by the
    // read.
    for (std::uint64_t lcn = 0; lcn < 120; ++lcn) v.WriteCluster(60 + lcn, Cluster(static_cast<std::uint8_t>(lcn)));
    auto p = Stream({.runList = RunList({{100, sparse}}), .lastVcn = 99, .realSize = 100 * C}, &v);
    Bytes out(16 * C, 0xEE);
    std::uint32_t got = 0;
    ASSERT_TRUE(p->FindDataStream(nullptr)->ReadData(16 * C, out.data(), 16 * C, &got));
    EXPECT_EQ(got, 16 * C);
    EXPECT_EQ(out, Bytes(16 * C, 0));

    // The hole covers VCN 2 to 4, and data resumes at VCN 5 from LCN 61, which also backs VCN 1;
    // hence Cluster(1) appears twice. The real size leaves out the last byte.
    auto mixed = Stream({.runList = RunList({{2, 60}, {3, sparse}, {1, 61}}), .lastVcn = 5, .realSize = 6 * C - 1}, &v);
    bool ok = false;
    const Bytes all = ReadAll(*mixed->FindDataStream(nullptr), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(all, Slice(Concat({Cluster(0), Cluster(1), Bytes(3 * C, 0), Cluster(1)}), 0, 6 * C - 1));
}

// Windows maps $Boot as one run whose offset field is a zero byte: that is cluster 0, the boot
// sector, not a hole.
TEST(NonResidentRead, AZeroOffsetFieldReadsClusterZero) {
    TestVolume v;
    const Bytes boot = Slice(v.bytes(), 0, 2 * C);
    // Header 0x11 has an offset field that holds 0, whereas 0x01 would have no offset field and
    // mean a sparse run.
    auto p = Stream({.runList = {0x11, 0x02, 0x00, 0}, .lastVcn = 1, .allocatedSize = 2 * C, .realSize = 2 * C}, &v);
    bool ok = false;
    EXPECT_EQ(ReadAll(*p->FindDataStream(nullptr), &ok), boot);
    EXPECT_TRUE(ok);
    // Guards the comparison above: had the copied clusters been all zeros, a hole would have
    // matched them too.
    EXPECT_EQ(Slice(boot, 3, 4), (Bytes{'N', 'T', 'F', 'S'}));
}

TEST(NonResidentRead, StaysInsideTheRealSizeAndTheMappedClusters) {
    Geometry g;
    g.clusters = 600;
    TestVolume v(g);
    v.WriteCluster(60, Concat({Cluster(1), Cluster(2)}));
    struct Case {
        const char* what;
        NonResidentFields fields;
        std::uint64_t offset;
        std::uint32_t length;
        bool ok;
        std::uint32_t got;
    };
    // Both streams map two clusters, 60 and 61. The first ends 12 bytes before the end of the
    // second cluster, at 1012; the other claims VCNs up to 5, so VCN 2 to 5 have no run behind
    // them.
    const NonResidentFields twoClusters{.runList = RunList({{2, 60}}), .lastVcn = 1, .realSize = 2 * C - 12};
    const NonResidentFields hole{.runList = RunList({{2, 60}}), .lastVcn = 5, .realSize = 6 * C};
    // A read at 512 for 1024 bytes is cut to 1012 - 512 = 500. At the real size a read succeeds
    // with 0 bytes, unlike a resident value, and one byte further it fails. A read that touches an
    // unmapped cluster fails as a whole instead of coming back short. LCN 599 is the last cluster
    // of the volume, so a two-cluster run there leaves the device.
    const Case cases[] = {
        {"range cut at the real size", twoClusters, C, 2 * C, true, C - 12},
        {"offset at the real size", twoClusters, 2 * C - 12, 5, true, 0},
        {"offset past the real size", twoClusters, 2 * C - 11, 1, false, 0},
        {"length 0 past the size", twoClusters, 1u << 30, 0, true, 0},
        {"empty stream", {.runList = {0}, .lastVcn = ~std::uint64_t{0}, .realSize = 0}, 0, 10, true, 0},
        {"empty run list", {.runList = {0}, .lastVcn = 3, .realSize = 4 * C}, 0, 100, false, 0},
        {"clusters no run covers", hole, 3 * C, 10, false, 0},
        {"whole read reaching a hole", hole, 0, 3 * C, false, 0},
        {"before the hole", hole, 0, 2 * C, true, 2 * C},
        {"real size past the mapped clusters", {.runList = RunList({{2, 60}}), .lastVcn = 1, .realSize = 9 * C}, 2 * C, 1, false, 0},
        {"clusters past the device", {.runList = RunList({{2, 599}}), .lastVcn = 1, .realSize = 2 * C}, 0, 2 * C, false, 0},
        {"LCN far past the device", {.runList = RunList({{2, std::int64_t{1} << 60}}), .lastVcn = 1, .realSize = 2 * C}, 0, 10, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row stores its attribute in record 16 of the same volume, while the patterned
        // clusters stay as written.
        auto p = Stream(c.fields, &v);
        Attribute* a = p->FindDataStream(nullptr);
        ASSERT_NE(a, nullptr);
        Bytes out(4 * C);
        std::uint32_t got = 0;
        ASSERT_EQ(a->ReadData(c.offset, out.data(), c.length, &got), c.ok);
        if (c.ok) {
            EXPECT_EQ(got, c.got);
        }
    }
}

// A run at the top of the LCN range: the cluster after its first must not wrap to a usable
// (or sparse) LCN.
TEST(NonResidentRead, LcnAtTheTopOfTheRangeIsRefusedNotWrapped) {
    // The eight offset bytes are 2^63 - 1, the largest signed LCN, so the run's second cluster
    // would be 2^63, which no signed 64-bit number can hold.
    const Bytes list = {0x81, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0};
    auto p = Stream({.runList = list, .lastVcn = 1, .realSize = 2 * C});
    auto* a = dynamic_cast<NonResidentAttribute*>(p->FindDataStream(nullptr));
    ASSERT_NE(a, nullptr);
    Bytes out(2 * C);
    std::uint32_t got = 0;
    // The first read takes VCN 0 and half of VCN 1; the second starts inside VCN 1, so the
    // overflow is also met without a whole cluster before it.
    EXPECT_FALSE(a->ReadData(0, out.data(), C + C / 2, &got));
    EXPECT_FALSE(a->ReadData(C + 1, out.data(), 10, &got));
}

TEST(NonResidentRead, ReadVcnsChecksRangeAndBuffer) {
    Geometry g;
    g.clusters = 600;
    TestVolume v(g);
    v.WriteCluster(70, Concat({Cluster(7), Cluster(8), Cluster(9)}));
    auto p = Stream({.runList = RunList({{3, 70}}), .firstVcn = 0, .lastVcn = 2, .realSize = 3 * C}, &v);
    auto* a = dynamic_cast<NonResidentAttribute*>(p->FindDataStream(nullptr));
    ASSERT_NE(a, nullptr);
    Bytes out(4 * C);
    std::size_t got = 1;
    // VCN 1 and 2 lie at LCN 71 and 72, which hold seeds 8 and 9.
    EXPECT_TRUE(a->ReadVcns(1, 2, out.data(), out.size(), &got));
    EXPECT_EQ(got, 2 * C);
    EXPECT_EQ(Slice(out, 0, 2 * C), Concat({Cluster(8), Cluster(9)}));
    EXPECT_FALSE(a->ReadVcns(2, 2, out.data(), out.size(), &got));  // past the mapped clusters
    // A count of 0 does not excuse the start: 4 is beyond the end of the three mapped clusters and
    // is refused, while 3, exactly at the end, is accepted below and gives 0 bytes even with no
    // buffer room.
    EXPECT_FALSE(a->ReadVcns(4, 0, out.data(), out.size(), &got));
    EXPECT_FALSE(a->ReadVcns(0, 3, out.data(), 3 * C - 1, &got));   // buffer too small
    EXPECT_TRUE(a->ReadVcns(3, 0, out.data(), 0, &got));
    EXPECT_EQ(got, 0u);
}

}  // namespace
}  // namespace ntfs::test
