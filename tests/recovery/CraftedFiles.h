#pragma once

// Pieces of crafted file records shared by the scan and recovery tests.

#include "TestVolume.h"

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <string_view>
#include <vector>

namespace recovery::test {

using ntfs::test::Bytes;
using ntfs::test::Record;
using ntfs::test::Resident;

constexpr std::uint32_t C = 512;  // cluster size of the crafted volumes
constexpr std::uint64_t ticksPerSecond = 10'000'000;
// 2004-02-29T20:05:37.1234567Z
constexpr std::int64_t leapDaySeconds = 1'078'085'137;
constexpr std::uint64_t leapDay = (leapDaySeconds + 11'644'473'600ull) * ticksPerSecond + 1'234'567;

inline Bytes Name(std::u16string_view name, std::uint8_t nameSpace = 1) {
    return Resident(ntfs::attr::fileName, ntfs::test::FileName(name, nameSpace));
}

inline Bytes Info(std::uint64_t modified = leapDay, std::uint32_t fileAttributes = 0x20) {
    return Resident(ntfs::attr::standardInformation, ntfs::test::StandardInfo(1, modified, 3, fileAttributes));
}

// A deleted file record: $STANDARD_INFORMATION, a Win32 name, then `more`.
inline Record Deleted(std::u16string_view name, std::vector<Bytes> more = {}) {
    Record r;
    r.flags = 0;
    r.Add(Info()).Add(Name(name));
    for (Bytes& a : more) r.Add(std::move(a));
    return r;
}

// Record 6 with $Bitmap's data in one cluster at `bitmapLcn`; the system area and the bitmap's
// own cluster are in use, and so are `used` (first, count) ranges.
inline void PutBitmap(ntfs::test::TestVolume& v, std::uint64_t bitmapLcn,
                      std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> used) {
    Bytes bits(C);
    auto mark = [&](std::uint64_t first, std::uint64_t count) {
        for (std::uint64_t c = first; c < first + count; ++c) bits[c / 8] |= static_cast<std::uint8_t>(1u << (c % 8));
    };
    mark(0, bitmapLcn + 1);
    for (auto [first, count] : used) mark(first, count);
    v.WriteCluster(bitmapLcn, bits);
    Record r;
    r.Add(Info()).Add(Name(u"$Bitmap", 3));
    r.Add(ntfs::test::NonResident({.runList = ntfs::test::RunList({{1, static_cast<std::int64_t>(bitmapLcn)}}),
                                   .allocatedSize = C,
                                   .realSize = v.geometry().clusters / 8}));
    v.PutRecord(6, r);
}

}  // namespace recovery::test
