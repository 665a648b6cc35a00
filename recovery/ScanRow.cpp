/*
 * Fills a listed row's times from its file record and turns file times into text. The row text is
 * built in a caller's buffer, which the string overload wraps; the ISO forms go straight to
 * os::FileTime.
 */
#include "recovery/ScanRow.h"

#include "ntfs/MftRecord.h"
#include "ntfs/StandardInfoAttribute.h"
#include "os/FileTime.h"

#include <cstring>

namespace recovery {

// Without $STANDARD_INFORMATION the UTC fields keep their old values, so the scanner passes a
// freshly reset row.
void SetTimes(ntfs::MftRecord& record, ScanRow& row) {
    record.GetTimes(&row.modifiedLocal, nullptr, nullptr);
    if (ntfs::StandardInfoAttribute* info = record.StandardInformation()) {
        row.modifiedUtc = info->ModificationTime();
        row.createdUtc = info->value.U64(ntfs::stdinfo::creationTimeOffset);
        row.changedUtc = info->value.U64(ntfs::stdinfo::changeTimeOffset);
        row.accessedUtc = info->value.U64(ntfs::stdinfo::accessTimeOffset);
    }
}

std::size_t FormatRowTime(std::uint64_t localTicks, char (&out)[rowTimeCapacity]) {
    os::SystemTime t;
    if (!os::FileTime::ToSystemTime(localTicks, &t)) t = os::SystemTime{};
    // "YYYY-MM-DD  hh:mm", written digit by digit: a scan formats one per listed file. Years from
    // 10000 on (NTFS times reach 30828) take a fifth digit rather than losing their first.
    const std::size_t y = t.year >= 10000 ? 1 : 0;
    // The literal's terminator is left out: with y = 1 the text already fills all 18 characters of
    // `out`.
    std::memcpy(out, y ? "00000-00-00  00:00" : "0000-00-00  00:00", 17 + y);
    // Works back from the last digit, so short values keep leading zeros: 7 in two digits gives
    // "07".
    auto put = [&out](std::size_t at, unsigned value, std::size_t digits) {
        for (std::size_t i = digits; i-- > 0; value /= 10) out[at + i] = static_cast<char>('0' + value % 10);
    };
    put(0, t.year, 4 + y);
    put(5 + y, t.month, 2);
    put(8 + y, t.day, 2);
    put(12 + y, t.hour, 2);
    put(15 + y, t.minute, 2);
    return 17 + y;
}

std::u16string FormatRowTime(std::uint64_t localTicks) {
    char text[rowTimeCapacity];
    const std::size_t length = FormatRowTime(localTicks, text);
    // The buffer has no terminator, so the returned length bounds the copy; its characters are
    // ASCII and widen unchanged.
    return std::u16string(text, text + length);
}

std::string FormatIsoTime(std::uint64_t localTicks) { return os::FileTime::ToIsoText(localTicks); }

std::string FormatIsoTimeWithOffset(std::uint64_t utcTicks) { return os::FileTime::ToLocalIsoText(utcTicks); }

}  // namespace recovery
