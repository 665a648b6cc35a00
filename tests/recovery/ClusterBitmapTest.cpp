#include "recovery/ClusterBitmap.h"

#include "CraftedFiles.h"
#include "TestVolume.h"
#include "ntfs/VolumeReader.h"
#include "recovery/Scanner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace recovery {
namespace {

using namespace recovery::test;
using ntfs::test::NonResident;
using ntfs::test::RunList;

constexpr std::uint64_t bitmapLcn = 60;  // after the MFT of the default geometry
constexpr std::uint64_t blockWords = ClusterBitmap::blockBits / 64;

// Record 6 with $Bitmap: `bits` in clusters from bitmapLcn, or sparse (all free) for `clusters`
// clusters when `bits` is empty.
void PutBitmapBytes(ntfs::test::TestVolume& v, const Bytes& bits, std::uint64_t clusters = 0) {
    Record r;
    r.Add(Info()).Add(Name(u"$Bitmap", 3));
    if (bits.empty()) {
        r.Add(NonResident({.runList = RunList({{clusters, ntfs::test::sparse}}),
                           .lastVcn = clusters - 1,
                           .allocatedSize = clusters * C,
                           .realSize = clusters * C}));
    } else {
        const std::uint64_t clusters = (bits.size() + C - 1) / C;
        Bytes padded = bits;
        padded.resize(clusters * C);
        v.Write(bitmapLcn * C, padded);
        r.Add(NonResident({.runList = RunList({{clusters, static_cast<std::int64_t>(bitmapLcn)}}),
                           .lastVcn = clusters - 1,
                           .allocatedSize = clusters * C,
                           .realSize = bits.size()}));
    }
    v.PutRecord(6, r);
}

std::uint64_t PlainCount(const Bytes& bits, std::uint64_t lcn, std::uint64_t count) {
    std::uint64_t used = 0;
    for (std::uint64_t c = lcn; c < lcn + count; ++c) used += (bits[c / 8] >> (c % 8)) & 1;
    return used;
}

TEST(ClusterBitmap, CountsAsTheBitsDoAtWordAndBlockEdges) {
    // 300 bytes: two blocks of the index, then 352 clusters of a third, its last word half there.
    Bytes bits(300);
    std::uint32_t x = 2463534242u;  // xorshift32, a fixed mix of set and clear bits
    for (std::size_t i = 0; i < bits.size(); ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        bits[i] = static_cast<std::uint8_t>(x);
    }
    for (std::size_t i = 64; i < 72; ++i) bits[i] = 0xFF;  // a whole word in use
    for (std::size_t i = 72; i < 80; ++i) bits[i] = 0x00;  // a whole word free
    bits.back() = 0xFF;                                    // the last clusters in use
    ntfs::test::TestVolume v;
    PutBitmapBytes(v, bits);
    ntfs::VolumeReader volume(v.Device());
    ASSERT_TRUE(volume.valid);
    ClusterBitmap bitmap;
    const std::uint64_t all = bits.size() * 8;
    struct Case {
        std::uint64_t lcn, count;
    };
    const Case cases[] = {
        {0, 1},    {0, 63},     {0, 64},    {0, 65},     {63, 2},    {64, 64},    {1, 126},  {512, 64},
        {520, 70}, {1023, 1},   {1023, 2},  {1024, 1},   {1000, 50}, {1024, 1024}, {1, 2046}, {2047, 2},
        {5, 2390}, {2368, 32},  {2399, 1},  {2048, 352}, {0, all},   {1, all - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lcn) + " + " + std::to_string(c.count));
        std::uint64_t used = ~std::uint64_t{0};
        ASSERT_TRUE(bitmap.CountInUse(volume, c.lcn, c.count, &used));
        EXPECT_EQ(used, PlainCount(bits, c.lcn, c.count));
        // The stretches in use that InUse reports add up to the same count.
        std::uint64_t spans = 0;
        ASSERT_TRUE(bitmap.InUse(volume, c.lcn, c.count, [&](std::uint64_t, std::uint64_t n) { spans += n; }));
        EXPECT_EQ(spans, used);
    }
    std::uint64_t used = 0;
    EXPECT_TRUE(bitmap.CountInUse(volume, all, 0, &used));
    EXPECT_EQ(used, 0u);
    EXPECT_FALSE(bitmap.CountInUse(volume, all - 1, 2, &used));  // past the bitmap's last cluster
    EXPECT_FALSE(bitmap.CountInUse(volume, all + 1, 0, &used));
    EXPECT_FALSE(bitmap.CountInUse(volume, 1, ~std::uint64_t{0}, &used));
}

TEST(ClusterBitmap, FreeSharesOfRecordsClaimingTheWholeVolumeCostACountEach) {
    // A bitmap of 2^20 clusters (sparse: all free) and many deleted records whose one run claims
    // nearly every cluster of it: the work is one count per run, not a walk over its length.
    constexpr std::uint64_t clusters = std::uint64_t{1} << 20;
    constexpr std::uint64_t records = 32;
    constexpr std::uint64_t claim = clusters - 10;  // from cluster 5: inside words at both ends
    ntfs::test::Geometry g;
    g.mftRecords = 16 + records;
    g.clusters = 128;
    ntfs::test::TestVolume v(g);
    PutBitmapBytes(v, {}, clusters / 8 / C);
    for (std::uint64_t n = 16; n < 16 + records; ++n)
        v.PutRecord(n, Deleted(u"all" + std::u16string(1, static_cast<char16_t>(u'a' + n % 26)) + u".bin",
                               {NonResident({.runList = RunList({{claim, 5}}),
                                             .lastVcn = claim - 1,
                                             .allocatedSize = claim * C,
                                             .realSize = claim * C})}));
    ntfs::VolumeReader volume(v.Device());
    ASSERT_TRUE(volume.valid);
    ClusterBitmap bitmap;
    Scanner scanner(volume, u"", &bitmap);
    std::uint64_t listed = 0;
    ScanRow row;
    for (Scanner::Step step; (step = scanner.Next(row)) != Scanner::Step::End;) {
        if (step != Scanner::Step::Listed) continue;
        ++listed;
        EXPECT_EQ(row.recoverable, 100);
    }
    EXPECT_EQ(listed, records);
    // A walk over each run would look at clusters / 64 words for every record.
    EXPECT_GT(bitmap.WordsCounted(), 0u);
    EXPECT_LE(bitmap.WordsCounted(), records * 2 * blockWords);
}

}  // namespace
}  // namespace recovery
