#pragma once

#include <cstdint>
#include <string>

namespace os {

// A file time split into its calendar fields (proleptic Gregorian calendar).
struct SystemTime {
    std::uint16_t year = 0;       // 1601 to 30828
    std::uint16_t month = 0;      // 1 to 12
    std::uint16_t dayOfWeek = 0;  // 0 Sunday to 6 Saturday
    std::uint16_t day = 0;        // 1 to 31
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;
};

// NTFS times: counts of 100-nanosecond ticks since 1601-01-01 00:00:00 UTC.
class FileTime {
public:
    static constexpr std::uint64_t kTicksPerSecond = 10'000'000;
    // Ticks from 1601-01-01 to 1970-01-01.
    static constexpr std::uint64_t kUnixEpochTicks = 116'444'736'000'000'000;

    // Local time as ticks: utc plus the offset of the C library's local zone (TZ honoured)
    // in force at that instant. False when the result would fall outside 0..2^64-1.
    static bool ToLocalFileTime(std::uint64_t utcTicks, std::uint64_t* localTicks);

    // Splits ticks into calendar fields without any zone applied. False for ticks >= 2^63.
    static bool ToSystemTime(std::uint64_t ticks, SystemTime* out);

    // Seconds since 1970-01-01 UTC (negative before it) and the nanoseconds within the second.
    static void ToUnixTime(std::uint64_t ticks, std::int64_t* seconds, std::uint32_t* nanoseconds);
    // False when the instant lies before 1601 or past the tick range, or nanoseconds >= 10^9.
    static bool FromUnixTime(std::int64_t seconds, std::uint32_t nanoseconds, std::uint64_t* ticks);

    // "2004-02-29T20:05:37" (no zone applied, fraction dropped); empty when ToSystemTime fails.
    static std::string ToIsoText(std::uint64_t ticks);

    // A UTC instant as local time with the offset then in force: "2004-02-29T20:05:37+01:00".
    // The same instant in UTC ("...+00:00") where the local zone cannot say, or its offset is
    // not whole minutes (the local mean times before standard time). Empty when the time cannot
    // be split (ticks of 2^63 and more).
    static std::string ToLocalIsoText(std::uint64_t utcTicks);
};

}  // namespace os
