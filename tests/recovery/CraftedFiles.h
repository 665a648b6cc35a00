#pragma once

// Pieces of crafted file records shared by the scan and recovery tests.

#include "TestVolume.h"

#include <cstdint>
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

}  // namespace recovery::test
