#pragma once

#include <cstdint>

namespace os {

// The system's rules for the local time zone, asked one instant at a time: the C library's zone
// (TZ honoured) on Linux, the Windows time-zone rules on Windows.
class LocalZone {
public:
    // Seconds east of UTC in force at `unixSeconds` (seconds since 1970-01-01 UTC); false when the
    // system cannot convert that instant.
    static bool OffsetAt(std::int64_t unixSeconds, std::int64_t* offset);
    // Makes later answers follow a zone changed since (TZ set or changed).
    static void Reload();
};

}  // namespace os
