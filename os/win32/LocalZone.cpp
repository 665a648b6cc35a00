#include "os/LocalZone.h"

#include <windows.h>

namespace os {

namespace {

constexpr std::int64_t kUnixEpochSeconds = 11'644'473'600;  // 1601-01-01 to 1970-01-01
constexpr std::int64_t kTicksPerSecond = 10'000'000;

}  // namespace

// The time-zone rules Windows keeps (with the daylight saving time of the instant's year, as
// Windows applies it), through SystemTimeToTzSpecificLocalTime: Wine 8 lacks the Ex form.
bool LocalZone::OffsetAt(std::int64_t unixSeconds, std::int64_t* offset) {
    if (unixSeconds < -kUnixEpochSeconds || unixSeconds > INT64_MAX / kTicksPerSecond - kUnixEpochSeconds) return false;
    const auto ticks = static_cast<std::uint64_t>((unixSeconds + kUnixEpochSeconds) * kTicksPerSecond);
    FILETIME utc{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utcParts{}, localParts{};
    FILETIME local{};
    if (!::FileTimeToSystemTime(&utc, &utcParts) ||
        !::SystemTimeToTzSpecificLocalTime(nullptr, &utcParts, &localParts) ||
        !::SystemTimeToFileTime(&localParts, &local))
        return false;
    const std::uint64_t localTicks = (static_cast<std::uint64_t>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
    // SYSTEMTIME keeps milliseconds; the offsets are whole seconds.
    const std::int64_t utcSeconds = static_cast<std::int64_t>(ticks / kTicksPerSecond);
    const std::int64_t localSeconds = static_cast<std::int64_t>(localTicks / kTicksPerSecond);
    *offset = localSeconds - utcSeconds;
    return true;
}

// Each call reads the rules in force.
void LocalZone::Reload() {}

}  // namespace os
