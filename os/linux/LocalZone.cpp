#include "os/LocalZone.h"

#include <ctime>

namespace os {

bool LocalZone::OffsetAt(std::int64_t unixSeconds, std::int64_t* offset) {
    static_assert(sizeof(std::time_t) >= 8, "64-bit time_t needed for the whole tick range");
    const auto when = static_cast<std::time_t>(unixSeconds);
    std::tm parts{};
    if (::localtime_r(&when, &parts) == nullptr) return false;
    *offset = parts.tm_gmtoff;
    return true;
}

// localtime_r need not notice a changed TZ by itself, and tzset re-reads the zone file on every
// call when TZ is unset: so only when asked.
void LocalZone::Reload() { ::tzset(); }

}  // namespace os
