/*
 * Checks how sector, cluster, record and index block sizes and the MFT's byte offset are derived
 * from the fields of a boot sector, and which field values are refused. Each case patches five
 * fields of an otherwise usable sector, parses it and compares the result. One test checks the
 * sizes, one checks which fault is reported, and one checks the 64-bit edge of the MFT offset.
 */
#include "TestVolume.h"
#include "ntfs/VolumeReader.h"

#include <gtest/gtest.h>

#include <limits>

namespace ntfs::test {
namespace {

// One boot sector and its outcome. The fields up to mftLcn are the raw values stored in the
// sector; the last three are the sizes expected from them, left at 0 in refused rows, where they
// are not compared.
struct BootCase {
    const char* what;
    std::uint16_t sectorSize;
    std::uint8_t sectorsPerCluster;
    std::uint8_t perRecord;
    std::uint8_t perIndex;
    std::uint64_t mftLcn;
    bool ok;
    std::uint32_t cluster = 0, record = 0, indexBlock = 0;
};

// Uses just the five raw fields of the case; ok and the expected sizes play no part, so callers
// may fill those freely.
BootGeometry Geometry(const BootCase& c) {
    Bytes b = BootSector({});
    Put16(b, boot::bytesPerSectorOffset, c.sectorSize);
    b[boot::sectorsPerClusterOffset] = c.sectorsPerCluster;
    b[boot::clustersPerRecordOffset] = c.perRecord;
    b[boot::clustersPerIndexOffset] = c.perIndex;
    Put64(b, boot::mftClusterOffset, c.mftLcn);
    return ParseBootGeometry(b.data());
}

TEST(BootGeometry, DerivesSizesOrRefusesThem) {
    constexpr std::uint64_t lcn = 4;
    // Size bytes have two forms. Small values count units, while high ones are negative exponents:
    // 0xF6 is -10, so records are 2^10 = 1024 bytes, and 0x02 is two clusters, 8192 bytes. For
    // sectors per cluster, 0x80 is still a plain 128, but 0xF8 is -8, giving 256 sectors or 131072
    // bytes. Index byte 0 means 2^0 = 1 byte and is accepted; as a record size that is too small.
    // Exponents of 32 and more must be refused before they are used as shifts, since C++ leaves a
    // shift by the type's width or more undefined.
    const BootCase cases[] = {
        {"usual 4 KiB clusters", 512, 8, 0xF6, 0x01, lcn, true, 4096, 1024, 4096},
        {"two clusters per record", 512, 8, 0x02, 0x01, lcn, true, 4096, 8192, 4096},
        {"index byte follows its own rule", 512, 8, 0xF6, 0xF3, lcn, true, 4096, 1024, 8192},
        {"records below a cluster", 4096, 1, 0xF6, 0xF4, lcn, true, 4096, 1024, 4096},
        {"256-byte sectors and records", 256, 1, 0xF8, 0xF8, lcn, true, 256, 256, 256},
        {"4096-byte sectors", 4096, 2, 0x01, 0x01, lcn, true, 8192, 8192, 8192},
        {"128 sectors is plain", 512, 0x80, 0xF6, 0xF4, lcn, true, 65536, 1024, 4096},
        {"2^8 sectors in the negative form", 512, 0xF8, 0xF6, 0xF4, lcn, true, 131072, 1024, 4096},
        {"2 MiB clusters", 512, 0xF4, 0xF6, 0xF4, lcn, true, 2u << 20, 1024, 4096},
        {"64 KiB records", 512, 8, 0xF0, 0xF0, lcn, true, 4096, 65536, 65536},
        {"1-byte index blocks are not zero", 512, 8, 0xF6, 0x00, lcn, true, 4096, 1024, 1},

        {"sector size 0", 0, 8, 0xF6, 0x01, lcn, false},
        {"sector size 128", 128, 8, 0xF6, 0x01, lcn, false},
        {"sector size 8192", 8192, 1, 0x01, 0x01, lcn, false},
        {"sector size 768", 768, 1, 0xF6, 0x01, lcn, false},
        {"0 sectors per cluster", 512, 0, 0xF6, 0x01, lcn, false},
        {"3 sectors per cluster", 512, 3, 0xF6, 0x01, lcn, false},
        {"4 MiB clusters", 512, 0xF3, 0xF6, 0xF4, lcn, false},
        {"2^64 sectors", 512, 0xC0, 0xF6, 0xF4, lcn, false},
        {"2^127 sectors", 512, 0x81, 0xF6, 0xF4, lcn, false},
        {"2^40 sectors", 512, 0xD8, 0xF6, 0xF4, lcn, false},
        {"record byte 0 is one byte", 512, 8, 0x00, 0x01, lcn, false},
        {"128-byte records", 512, 8, 0xF9, 0x01, lcn, false},
        {"128 KiB records", 512, 8, 0xEF, 0x01, lcn, false},
        {"32 clusters of 4 KiB per record", 512, 8, 0x20, 0x01, lcn, false},
        {"record shift of 128", 512, 8, 0x80, 0x01, lcn, false},
        {"record shift of 32", 512, 8, 0xE0, 0x01, lcn, false},
        {"index shift of 32", 512, 8, 0xF6, 0xE0, lcn, false},
        {"128 KiB index blocks", 512, 8, 0xF6, 0xEF, lcn, false},
        {"mft offset overflows", 512, 8, 0xF6, 0x01, std::uint64_t{1} << 52, false},
    };
    for (const BootCase& c : cases) {
        SCOPED_TRACE(c.what);
        const BootGeometry g = Geometry(c);
        ASSERT_EQ(g.ok, c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(g.sectorSize, c.sectorSize);
        EXPECT_EQ(g.clusterSize, c.cluster);
        EXPECT_EQ(g.fileRecordSize, c.record);
        EXPECT_EQ(g.indexBlockSize, c.indexBlock);
        // mftLcn is 64 bits wide, so this product is computed in 64 bits as well.
        EXPECT_EQ(g.mftOffset, c.mftLcn * c.cluster);
    }
}

// A plain accept or refuse could not tell which check fired, so the reported fault is compared.
// For example, 0xF3 is -13, and 8192 sectors of 512 bytes make 4 MiB, which must be blamed on the
// cluster size.
TEST(BootGeometry, EachCheckNamesWhatItRefuses) {
    // Each row trips one check first; a check that goes missing hands its row to a later one,
    // or lets it through.
    const struct {
        const char* what;
        std::uint16_t sectorSize;
        std::uint8_t sectorsPerCluster;
        std::uint8_t perRecord;
        std::uint8_t perIndex;
        std::uint64_t mftLcn;
        GeometryFault fault;
    } cases[] = {
        {"sector size 768, not a power of two", 768, 1, 0xF6, 0x01, 4, GeometryFault::SectorSize},
        {"sector size 3072 in 4 KiB-looking clusters", 3072, 4, 0xF6, 0x01, 4, GeometryFault::SectorSize},
        {"sector size 128", 128, 8, 0xF6, 0x01, 4, GeometryFault::SectorSize},
        {"3 sectors per cluster", 512, 3, 0xF6, 0x01, 4, GeometryFault::ClusterSize},
        {"4 MiB clusters", 512, 0xF3, 0xF6, 0xF4, 4, GeometryFault::ClusterSize},
        {"128-byte records", 512, 8, 0xF9, 0x01, 4, GeometryFault::RecordSize},
        {"128 KiB index blocks", 512, 8, 0xF6, 0xEF, 4, GeometryFault::IndexBlockSize},
        {"mft offset overflows", 512, 8, 0xF6, 0x01, std::uint64_t{1} << 52, GeometryFault::MftPosition},
        {"usual 4 KiB clusters", 512, 8, 0xF6, 0x01, 4, GeometryFault::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const BootGeometry g = Geometry({c.what, c.sectorSize, c.sectorsPerCluster, c.perRecord, c.perIndex, c.mftLcn,
                                         c.fault == GeometryFault::None});
        EXPECT_EQ(g.fault, c.fault);
        // The two results must agree: ok holds exactly when no fault is named.
        EXPECT_EQ(g.ok, c.fault == GeometryFault::None);
    }
}

TEST(BootGeometry, MftOffsetIsExactInSixtyFourBits) {
    // Needs more than 32 bits; cut to 32 it would become 0x23456789 and give another offset.
    const std::uint64_t big = 0x1'2345'6789ull;
    EXPECT_EQ(Geometry({"", 512, 8, 0xF6, 0x01, big, true}).mftOffset, big * 4096);
    // This is 2^52 - 1, and times 4096 it gives 2^64 - 4096, which still fits. One cluster more
    // gives 2^64, which would wrap to 0, so it must be refused.
    const std::uint64_t last = std::numeric_limits<std::uint64_t>::max() / 4096;
    EXPECT_EQ(Geometry({"", 512, 8, 0xF6, 0x01, last, true}).mftOffset, last * 4096);
    EXPECT_FALSE(Geometry({"", 512, 8, 0xF6, 0x01, last + 1, true}).ok);
}

}  // namespace
}  // namespace ntfs::test
