#include "recovery/ScanRow.h"

#include "os/FileTime.h"

#include <cstdio>

namespace recovery {

std::u16string FormatRowTime(std::uint64_t localTicks) {
    os::SystemTime t;
    if (!os::FileTime::ToSystemTime(localTicks, &t)) t = os::SystemTime{};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d  %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

std::string FormatIsoTime(std::uint64_t localTicks) { return os::FileTime::ToIsoText(localTicks); }

}  // namespace recovery
