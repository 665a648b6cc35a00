// libFuzzer target: the input is a whole volume. It is opened as the drive list and the scan
// open one, and every record the volume offers (within bounds) is loaded and read through, and
// claims the clusters of its attributes as a deleted record does; then every record-sized slot of
// the whole volume is looked at as a deep scan does, outside $MFT. The same bytes as a disk are
// searched for volumes: each found starts inside it, in order, with its $MFT inside it too.

#include "Exercise.h"
#include "ntfs/Lznt1.h"
#include "ntfs/MftRecord.h"
#include "ntfs/VolumeReader.h"
#include "ntfs/VolumeSearch.h"
#include "os/MemoryDevice.h"
#include "recovery/ClaimMap.h"
#include "recovery/ClusterBitmap.h"
#include "recovery/DeepScan.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto device = std::make_unique<os::MemoryDevice>(std::vector<unsigned char>(data, data + size));
    ntfs::VolumeReader volume(std::move(device));
    // Bounded so that each input runs in milliseconds: 40 records, 256 KiB read per record.
    const ntfs::test::ExerciseResult result =
        ntfs::test::ExerciseVolume(volume, {.records = 40, .readBudget = 256u << 10, .pieceSize = 64u << 10});
    // A broken promise (a count past the buffer, a name without its NUL, ...) is a finding too.
    if (!result.consistent) __builtin_trap();
    // Every record's runs as claims, whatever its flags, and the overlaps between them.
    recovery::ClaimMap claims;
    ntfs::MftRecord record(volume);
    for (ntfs::RecordNumber n = 0; n < 40 && volume.valid; ++n)
        if (record.Load(n)) claims.AddRecord(n, record);
    claims.Resolve();
    for (ntfs::RecordNumber n = 0; n < 40; ++n)
        if (claims.LostClusters(n) > claims.ClaimedClusters(n)) __builtin_trap();
    // Records outside $MFT: each slot once, rows only for sound records, each inside the volume.
    if (volume.valid && volume.fileRecordSize != 0) {
        const std::vector<unsigned char> bytes(data, data + size);
        recovery::DeepScan deep(
            [&bytes] { return std::make_unique<ntfs::VolumeReader>(std::make_unique<os::MemoryDevice>(bytes)); }, u"",
            {.paths = true});
        recovery::ClusterBitmap bitmap;
        if (deep.Run(recovery::DeepScan::Reach::Volume, bitmap, &claims)) {
            if (deep.Counted().records > size / volume.fileRecordSize) __builtin_trap();
            if (deep.Rows().size() > deep.Counted().records) __builtin_trap();
            for (const recovery::ScanRow& row : deep.Rows())
                if (row.outsideAt >= size || row.recoverable > 100) __builtin_trap();
        }
    }
    os::MemoryDevice disk(std::vector<unsigned char>(data, data + size));
    ntfs::VolumeSearch search(disk);
    if (!search.Run()) __builtin_trap();
    const auto& found = search.Found();
    if (found.size() > ntfs::VolumeSearch::kMaxFound) __builtin_trap();
    for (std::size_t i = 0; i < found.size(); ++i) {
        const ntfs::FoundVolume& v = found[i];
        if (v.offset >= size || v.geometry.mftOffset > size - v.offset) __builtin_trap();
        if (i > 0 && found[i - 1].offset >= v.offset) __builtin_trap();
        if (v.inside != ntfs::FoundVolume::noVolume && (v.inside >= i || found[v.inside].offset >= v.offset))
            __builtin_trap();
        if (v.boot != ntfs::FoundBoot::Primary && (v.backupOffset <= v.offset || v.backupOffset >= size))
            __builtin_trap();
    }
    // The same bytes as one compression unit of 16 clusters of 4 KiB, decoded directly: the
    // decompressor sees every kind of chunk, not only those a mutated volume happens to reach.
    static std::vector<std::uint8_t> unit(16 * 4096);
    std::size_t produced = 0;
    ntfs::Lznt1::Decompress(data, size, unit.data(), unit.size(), &produced);
    if (produced > unit.size()) __builtin_trap();
    return 0;
}
