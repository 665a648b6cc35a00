/*
 * Checks the LZNT1 decoder by itself and then behind ReadData on compressed streams. The decoder
 * tests assemble chunks by hand, run them through Inflate and compare the result code and, for
 * good input, the output. The stream tests write packed and stored units into a test volume, map
 * sparse ones beside them and read them through the parsed attribute. A damaged unit must fail
 * without spoiling its neighbours.
 */
#include "Readers.h"
#include "ntfs/Lznt1.h"
#include "ntfs/NonResidentAttribute.h"

#include <gtest/gtest.h>

#include <string>

namespace ntfs::test {
namespace {

using Result = Lznt1::Result;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// `text` followed by zeros up to `size`.
Bytes Padded(const std::string& text, std::size_t size) {
    Bytes b = Text(text);
    b.resize(size, 0);
    return b;
}

// A chunk header: `length` bytes follow it; compressed or stored.
Bytes Header(std::size_t length, bool compressed = true) {
    // The low 12 bits hold the length less one, so it must be 1 to 4096. A 6-byte body gives
    // 0xB005, written as 05 B0; a stored chunk of 4096 gives 0x3FFF.
    const auto h = static_cast<std::uint16_t>((compressed ? 0xB000 : 0x3000) | (length - 1));
    return {static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8)};
}

Bytes Chunk(const Bytes& body) { return Concat({Header(body.size()), body}); }

Result Inflate(const Bytes& in, std::size_t outSize, Bytes* out) {
    // The 0xEE fill shows up in a comparison if the decoder counts bytes as produced without
    // writing them; a zero fill would pass for padding.
    out->assign(outSize, 0xEE);
    std::size_t produced = 0;
    const Result r = Lznt1::Decompress(in.data(), in.size(), out->data(), out->size(), &produced);
    EXPECT_LE(produced, outSize);
    out->resize(produced);
    return r;
}

TEST(Lznt1, DecodesKnownChunks) {
    // 20 literals, then a reference 20 back of 20 bytes: past 16 bytes into the chunk the
    // distance takes 5 bits and the length 11.
    Bytes twenty = {0x00};
    // A flag byte covers the next eight items, lowest bit first: 0 is a literal, 1 a two-byte
    // reference.
    for (char c : std::string("abcdefgh")) twenty.push_back(static_cast<std::uint8_t>(c));
    twenty.push_back(0x00);
    for (char c : std::string("ijklmnop")) twenty.push_back(static_cast<std::uint8_t>(c));
    twenty.push_back(0x10);  // four literals, then the reference
    for (char c : std::string("qrst")) twenty.push_back(static_cast<std::uint8_t>(c));
    // Together 0x9811, low byte first: the upper 5 bits hold 19 for distance 20, the lower 11 hold
    // 17 for length 20.
    twenty.push_back(0x11);
    twenty.push_back(0x98);  // ((20 - 1) << 11) | (20 - 3)
    Bytes stored = Concat({Header(4096, false), Pattern(4096, 7)});

    struct Case {
        const char* what;
        Bytes in;
        std::size_t outSize;
        Bytes want;
    };
    // The first reference is 0x2006: 4 bits of distance, 2 + 1 = 3, and 12 bits of length, 6 + 3 =
    // 9. A compressed chunk that ends early is filled with zeros to 4096 or to the output's end.
    // The end mark stops decoding, so 'z' does not appear and a third of that output stays unused.
    const Case cases[] = {
        // "abc", then 9 bytes from 3 back: the reference overlaps what it writes.
        {"overlapping reference", Chunk({0x08, 'a', 'b', 'c', 0x06, 0x20}), 4096, Padded("abcabcabcabc", 4096)},
        {"distance split past 16 bytes", Chunk(twenty),
         4096, Padded("abcdefghijklmnopqrstabcdefghijklmnopqrst", 4096)},
        {"stored chunk", stored, 4096, Pattern(4096, 7)},
        {"chunks in sequence, then the end mark",
         Concat({Chunk({0x00, 'x', 'y'}), stored, Bytes{0, 0}, Chunk({0x00, 'z'})}), 3 * 4096,
         Concat({Padded("xy", 4096), Pattern(4096, 7)})},
        {"short last chunk is cut at the output's end", Chunk({0x00, 'h', 'i'}), 100, Padded("hi", 100)},
        {"nothing", {}, 4096, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out;
        EXPECT_EQ(Inflate(c.in, c.outSize, &out), Result::Done);
        EXPECT_EQ(out, c.want);
    }
}

TEST(Lznt1, RefusesHostileInputWithinItsBuffers) {
    // 'a', 4000 bytes from 1 back, then six times 18: 4109 bytes, more than a chunk holds.
    const Bytes tooLong = {0xFE, 'a', 0x9D, 0x0F, 0x0F, 0, 0x0F, 0, 0x0F, 0, 0x0F, 0, 0x0F, 0, 0x0F, 0};
    struct Case {
        const char* what;
        Bytes in;
        std::size_t outSize;
        Result want;
    };
    // Input that breaks the format is Malformed; sound chunks that do not fit the output are
    // Overflow. The oversized chunk gets 8192 bytes of room, so that the chunk's own limit has to
    // refuse it. Reference 0x1000 asks for distance 2 with one byte written, and 0x0FFF for 4098
    // bytes after one, past 4096.
    const Case cases[] = {
        {"chunk longer than the input", Concat({Header(40), Bytes(10, 0)}), 4096, Result::Malformed},
        {"reference first in a chunk", Chunk({0x01, 0x00, 0x00}), 4096, Result::Malformed},
        {"reference before the chunk's start", Chunk({0x02, 'a', 0x00, 0x10}), 4096, Result::Malformed},
        {"reference cut by the chunk's end", Chunk({0x02, 'a', 0x00}), 4096, Result::Malformed},
        {"stored chunk of the wrong size", Concat({Header(100, false), Bytes(100, 1)}), 4096, Result::Malformed},
        {"more than 4096 bytes from one chunk", Chunk(tooLong), 8192, Result::Malformed},
        {"reference longer than the chunk's room", Chunk({0x02, 'a', 0xFF, 0x0F}), 4096, Result::Malformed},
        {"more output than the unit holds", Concat({Chunk({0x00, 'a'}), Chunk({0x00, 'b'})}), 4096, Result::Overflow},
        {"stored chunk past the unit", Concat({Header(4096, false), Pattern(4096)}), 1000, Result::Overflow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out;
        EXPECT_EQ(Inflate(c.in, c.outSize, &out), c.want);
    }
}

constexpr std::uint32_t C = 512;
// 8192 bytes, matching the compressionUnit of 4 below, which stands for 2^4 clusters.
constexpr std::size_t unit = 16 * C;

// A compressed stream on a 600-cluster volume: unit 0 compressed into one cluster, unit 1
// stored, unit 2 sparse, unit 3 as `last` says.
struct CompressedStream {
    // `last` must map 16 clusters: with the 48 before it they make the 64 that lastVcn 63 states.
    // The real size ends 100 bytes into unit 3.
    explicit CompressedStream(std::vector<Run> last, Bytes lastCluster = {}) : volume(Geometry{.clusters = 600}) {
        Bytes packed = Chunk({0x08, 'a', 'b', 'c', 0x06, 0x20});
        // The zeros after the chunk serve as its end mark.
        packed.resize(C, 0);
        volume.WriteCluster(100, packed);
        for (std::uint64_t i = 0; i < 16; ++i) volume.WriteCluster(200 + i, Pattern(C, static_cast<std::uint8_t>(i)));
        if (!lastCluster.empty()) volume.WriteCluster(300, lastCluster);
        std::vector<Run> runs = {{1, 100}, {15, sparse}, {16, 200}, {16, sparse}};
        runs.insert(runs.end(), last.begin(), last.end());
        volume.PutRecord(16, Record{}.Add(NonResident({.runList = RunList(runs), .lastVcn = 63,
                                                       .allocatedSize = 4 * unit, .realSize = 3 * unit + 100,
                                                       .flags = attr::flagCompressed, .compressionUnit = 4})));
        parsed = Parse(volume, 16);
    }
    Attribute& Stream() { return *parsed->FindDataStream(nullptr); }

    TestVolume volume;
    Parsed parsed;
};

Bytes FirstThreeUnits() {
    Bytes stored;
    // The seeds must match those the constructor writes to clusters 200 to 215.
    for (std::uint8_t i = 0; i < 16; ++i) stored = Concat({stored, Pattern(C, i)});
    return Concat({Padded("abcabcabcabc", unit), stored, Bytes(unit, 0)});
}

TEST(CompressedRead, DecodesCompressedStoredAndSparseUnits) {
    Bytes packed = Chunk({0x00, 'e', 'n', 'd'});
    packed.resize(C, 0);
    CompressedStream s({{1, 300}, {15, sparse}}, packed);
    bool ok = false;
    EXPECT_EQ(ReadAll(s.Stream(), &ok), Concat({FirstThreeUnits(), Padded("end", 100)}));
    EXPECT_TRUE(ok);

    // A read across a unit boundary, and one inside a unit after another unit was decoded.
    Bytes out(300);
    std::uint32_t got = 0;
    // Covers 8092 to 8392: the last 100 zeros of unit 0, then 200 bytes of stored unit 1.
    ASSERT_TRUE(s.Stream().ReadData(unit - 100, out.data(), 300, &got));
    const Bytes want = FirstThreeUnits();
    EXPECT_EQ(out, Bytes(want.begin() + unit - 100, want.begin() + unit + 200));
    // Goes back to unit 0, where "abcabcabcabc" continues from offset 5 with "cabcabc".
    ASSERT_TRUE(s.Stream().ReadData(5, out.data(), 7, &got));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 7), Text("cabcabc"));
}

TEST(CompressedRead, ABadUnitFailsAloneAndNeverLeavesItsBuffers) {
    // Read as a chunk header, 0xFFFF claims 4096 bytes, more than the 512 of the one mapped
    // cluster.
    Bytes garbage(C, 0xFF);
    struct Case {
        const char* what;
        // Qualified because the test body belongs to a class derived from testing::Test, whose own
        // member Run would be found first.
        std::vector<test::Run> last;
        Bytes cluster;
    };
    const Case cases[] = {
        {"a chunk that claims more than its unit", {{1, 300}, {15, sparse}}, garbage},
        {"a unit mapped outside the volume", {{1, 100000}, {15, sparse}}, {}},
        {"data after a sparse cluster", {{8, sparse}, {1, 300}, {7, sparse}}, garbage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CompressedStream s(c.last, c.cluster);
        Bytes out(3 * unit);
        std::uint32_t got = 0;
        ASSERT_TRUE(s.Stream().ReadData(0, out.data(), 3 * unit, &got));
        EXPECT_EQ(out, FirstThreeUnits());
        EXPECT_FALSE(s.Stream().ReadData(3 * unit, out.data(), 100, &got));
    }
}

TEST(CompressedRead, UnitSizesOutsideTheKnownRangeAreNotDecoded) {
    // These shifts mean 1, 512 and 4096 clusters. The 16 mapped clusters lie inside the volume, so
    // the refusal comes from the unit size and not from the mapping.
    for (std::uint16_t shift : {0, 9, 12}) {
        SCOPED_TRACE(shift);
        TestVolume v(Geometry{.clusters = 600});
        v.PutRecord(16, Record{}.Add(NonResident({.runList = RunList({{16, 200}}), .lastVcn = 15,
                                                  .realSize = unit, .flags = attr::flagCompressed,
                                                  .compressionUnit = shift})));
        Parsed p = Parse(v, 16);
        auto* a = dynamic_cast<NonResidentAttribute*>(p->FindDataStream(nullptr));
        ASSERT_NE(a, nullptr);
        EXPECT_FALSE(a->CompressionSupported());
        Bytes out(100);
        std::uint32_t got = 0;
        EXPECT_FALSE(a->ReadData(0, out.data(), 100, &got));
    }
}

}  // namespace
}  // namespace ntfs::test
