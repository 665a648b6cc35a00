#include "recovery/ScanRow.h"

#include "os/FileTime.h"


namespace recovery {

std::u16string FormatRowTime(std::uint64_t localTicks) {
    os::SystemTime t;
    if (!os::FileTime::ToSystemTime(localTicks, &t)) t = os::SystemTime{};
    // "YYYY-MM-DD  hh:mm", written digit by digit: a scan formats one per listed file.
    std::u16string text(u"0000-00-00  00:00");
    auto put = [&text](std::size_t at, unsigned value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10) text[at + i] = static_cast<char16_t>(u'0' + value % 10);
    };
    put(0, t.year, 4);
    put(5, t.month, 2);
    put(8, t.day, 2);
    put(12, t.hour, 2);
    put(15, t.minute, 2);
    return text;
}

std::string FormatIsoTime(std::uint64_t localTicks) { return os::FileTime::ToIsoText(localTicks); }

std::string FormatIsoTimeWithOffset(std::uint64_t utcTicks) { return os::FileTime::ToLocalIsoText(utcTicks); }

}  // namespace recovery
