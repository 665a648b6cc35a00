#include "os/FileTime.h"

#include "os/LocalZone.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace os {

namespace {

constexpr std::uint64_t kTicksPerDay = 86'400ULL * FileTime::kTicksPerSecond;
constexpr std::int64_t kUnixEpochSeconds = 11'644'473'600;  // 1601-01-01 to 1970-01-01
constexpr std::int64_t kDaysFrom1601To1970 = 134'774;

// Civil date of a day count relative to 1970-01-01, for any 64-bit count (H. Hinnant's method),
// so years outside time_t or struct tm limits come out exact.
void CivilFromDays(std::int64_t z, std::int64_t* year, unsigned* month, unsigned* day) {
    z += 719'468;
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const auto doe = static_cast<unsigned>(z - era * 146'097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<std::int64_t>(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

// Writes `value` in decimal, with zeros before it up to `width` digits (printf's "%0*u"); returns
// the end. Times are written this way rather than through printf: a scan writes four a row.
char* PutPadded(char* at, unsigned value, std::size_t width) {
    char digits[10];
    char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const auto count = static_cast<std::size_t>(end - digits);
    if (count < width) at = std::fill_n(at, width - count, '0');
    return std::copy(digits, end, at);
}

// "2004-02-29T20:05:37", five digits of year from 10000 on.
constexpr std::size_t isoCapacity = 20;

// Writes `st` as ISO 8601 at `at`, isoCapacity characters at most; returns the end.
char* PutIso(char* at, const SystemTime& st) {
    at = PutPadded(at, st.year, 4);
    *at++ = '-';
    at = PutPadded(at, st.month, 2);
    *at++ = '-';
    at = PutPadded(at, st.day, 2);
    *at++ = 'T';
    at = PutPadded(at, st.hour, 2);
    *at++ = ':';
    at = PutPadded(at, st.minute, 2);
    *at++ = ':';
    return PutPadded(at, st.second, 2);
}

}  // namespace

namespace {

// localtime_r takes the C library's zone lock on every call, which a scan on many threads would
// queue on once per row. So the spans of time in which the zone's offset holds unchanged are
// learnt once, and each thread keeps those it has met; the C library is asked only for instants
// outside every span learnt.
//
// A span is learnt by probing the offset a day apart and bisecting to the exact second where it
// changes. Probes a day apart cannot miss a change: in the zone database an offset never changes
// and changes back within less than four days (the shortest, Freetown in 1939, lasted 95 hours);
// a TZ rule whose daylight saving time lasts less than a day is the one case left unmet.
class ZoneSpans {
public:
    struct Span {
        std::int64_t begin;  // first second of the span
        std::int64_t end;    // one past its last second
        std::int64_t offset;
    };

    // The span holding `t`, or null.
    const Span* Find(std::int64_t t) const {
        const auto next = Next(t);
        return next != spans_.begin() && t < std::prev(next)->end ? &*std::prev(next) : nullptr;
    }
    // Asks the C library for the span around `t`, which no span holds; false when it cannot convert `t`.
    bool Learn(std::int64_t t, Span* span) {
        std::int64_t offset = 0;
        if (!Ask(t, &offset)) return false;
        // Known spans bound the search: they hold offsets already learnt.
        const auto next = Next(t);
        std::int64_t floor = t - reach - 1;
        std::int64_t ceiling = t + reach + 1;
        if (next != spans_.begin()) floor = std::max(floor, std::prev(next)->end - 1);
        if (next != spans_.end()) ceiling = std::min(ceiling, next->begin);
        *span = Span{Edge(t, offset, floor, -1), Edge(t, offset, ceiling, +1) + 1, offset};
        Add(*span);
        return true;
    }
    // Keeps a span learnt elsewhere, which no span here overlaps.
    void Add(const Span& span) { spans_.insert(Next(span.begin), span); }
    void Clear() { spans_.clear(); }
    // Too many to keep more: instants strewn over centuries, each in a span of its own.
    bool Full() const { return spans_.size() >= maxSpans; }

private:
    static constexpr std::int64_t probeStep = 86'400;
    static constexpr std::int64_t reach = 128 * probeStep;  // how far one search looks each way
    static constexpr std::size_t maxSpans = 1 << 16;

    std::vector<Span>::const_iterator Next(std::int64_t t) const {
        return std::upper_bound(spans_.begin(), spans_.end(), t,
                                [](std::int64_t v, const Span& s) { return v < s.begin; });
    }

    static bool Ask(std::int64_t t, std::int64_t* offset) { return LocalZone::OffsetAt(t, offset); }

    // The last second, going from `t` in `direction` (+1 or -1) towards `bound` (exclusive), at
    // which `offset` still holds.
    static std::int64_t Edge(std::int64_t t, std::int64_t offset, std::int64_t bound, int direction) {
        std::int64_t good = t;
        for (;;) {
            const std::int64_t room = direction > 0 ? bound - 1 - good : good - bound - 1;
            if (room <= 0) return good;
            std::int64_t probe = good + direction * std::min(probeStep, room);
            std::int64_t found = 0;
            if (Ask(probe, &found) && found == offset) {
                good = probe;
                continue;
            }
            // The offset changes (or the C library gives up) between good and probe: bisect.
            while ((probe - good) * direction > 1) {
                const std::int64_t mid = good + (probe - good) / 2;
                if (Ask(mid, &found) && found == offset)
                    good = mid;
                else
                    probe = mid;
            }
            return good;
        }
    }

    std::vector<Span> spans_;  // sorted, disjoint
};

// Which TZ spans were learnt for: unset, or set to a value.
struct Zone {
    bool known = false;
    bool set = false;
    std::string value;

    bool Is(const char* tz) const { return known && (tz ? set && value == tz : !set); }
    void Become(const char* tz) {
        known = true;
        set = tz != nullptr;
        value = tz ? tz : "";
    }
};

// Spans learnt for one zone, and which set of them: `generation` moves on whenever the spans
// every thread shares are forgotten.
struct KnownSpans {
    ZoneSpans spans;
    Zone zone;
    std::uint64_t generation = 0;

    bool Holds(const char* tz) const { return zone.Is(tz) && !spans.Full(); }
    void Restart(const char* tz, std::uint64_t next) {
        spans.Clear();
        zone.Become(tz);
        generation = next;
    }
};

// The spans every thread has learnt. A thread learns under the lock, so that threads meeting the
// same instants at once learn them once between them.
std::mutex learning;
KnownSpans learnt;

// What one thread has met of them: a few spans, for one zone, in storage that needs no
// destructor. A thread_local that frees memory as its thread ends corrupts the heap under the
// emulated TLS of Windows builds (mingw-w64): its destructor runs on storage already given back.
class ThreadSpans {
public:
    // Whether the spans here are for zone `tz` (TZ's value, null when unset) and generation `generation`.
    bool For(const char* tz, std::uint64_t generation) const { return generation_ == generation && Is(tz); }
    bool Is(const char* tz) const {
        if (!known_) return false;
        if (!tz) return !set_;
        return set_ && std::strlen(tz) == length_ && std::memcmp(tz, zone_, length_) == 0;
    }
    // Forgets every span and holds those of `tz` from now on; false when TZ is too long to keep
    // here (the thread then asks the shared spans each time).
    bool Restart(const char* tz, std::uint64_t generation) {
        count_ = 0;
        next_ = 0;
        generation_ = generation;
        const std::size_t length = tz ? std::strlen(tz) : 0;
        known_ = length <= sizeof zone_;
        set_ = tz != nullptr;
        length_ = known_ ? length : 0;
        if (known_ && length != 0) std::memcpy(zone_, tz, length);
        return known_;
    }
    const ZoneSpans::Span* Find(std::int64_t t) const {
        for (std::size_t i = 0; i < count_; ++i)
            if (t >= spans_[i].begin && t < spans_[i].end) return &spans_[i];
        return nullptr;
    }
    // Keeps `span`, in place of the oldest when full.
    void Add(const ZoneSpans::Span& span) {
        spans_[next_] = span;
        next_ = (next_ + 1) % kCapacity;
        if (count_ < kCapacity) ++count_;
    }

private:
    // A scan of files written over decades meets a span or two a year.
    static constexpr std::size_t kCapacity = 128;
    ZoneSpans::Span spans_[kCapacity];
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    std::uint64_t generation_ = 0;
    bool known_ = false;
    bool set_ = false;
    std::size_t length_ = 0;
    char zone_[128];
};
thread_local ThreadSpans mine;

// The offset in seconds in force at `t` (seconds since 1970 UTC); false when the system cannot
// convert `t`.
bool OffsetAt(std::int64_t t, std::int64_t* offset) {
    const char* tz = std::getenv("TZ");
    if (mine.Is(tz)) {
        if (const ZoneSpans::Span* span = mine.Find(t)) {
            *offset = span->offset;
            return true;
        }
    }
    std::lock_guard lock(learning);
    if (!learnt.Holds(tz)) {
        LocalZone::Reload();
        learnt.Restart(tz, learnt.generation + 1);
    }
    bool keep = true;
    if (!mine.For(tz, learnt.generation)) keep = mine.Restart(tz, learnt.generation);
    ZoneSpans::Span span{};
    if (const ZoneSpans::Span* found = learnt.spans.Find(t))
        span = *found;
    else if (!learnt.spans.Learn(t, &span))
        return false;
    if (keep) mine.Add(span);
    *offset = span.offset;
    return true;
}

}  // namespace

bool FileTime::ToLocalFileTime(std::uint64_t utcTicks, std::uint64_t* localTicks) {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    ToUnixTime(utcTicks, &seconds, &nanoseconds);
    std::int64_t offsetSeconds = 0;
    if (!OffsetAt(seconds, &offsetSeconds)) return false;
    const std::int64_t offset = offsetSeconds * static_cast<std::int64_t>(kTicksPerSecond);
    if (offset >= 0) {
        if (utcTicks > std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(offset)) return false;
        *localTicks = utcTicks + static_cast<std::uint64_t>(offset);
    } else {
        if (utcTicks < static_cast<std::uint64_t>(-offset)) return false;
        *localTicks = utcTicks - static_cast<std::uint64_t>(-offset);
    }
    return true;
}

bool FileTime::ToSystemTime(std::uint64_t ticks, SystemTime* out) {
    if (ticks >= 0x8000000000000000ULL) return false;
    const std::uint64_t days = ticks / kTicksPerDay;
    std::uint64_t rest = ticks % kTicksPerDay;
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(static_cast<std::int64_t>(days) - kDaysFrom1601To1970, &year, &month, &day);
    out->year = static_cast<std::uint16_t>(year);
    out->month = static_cast<std::uint16_t>(month);
    out->day = static_cast<std::uint16_t>(day);
    out->dayOfWeek = static_cast<std::uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
    out->hour = static_cast<std::uint16_t>(rest / (3600 * kTicksPerSecond));
    rest %= 3600 * kTicksPerSecond;
    out->minute = static_cast<std::uint16_t>(rest / (60 * kTicksPerSecond));
    rest %= 60 * kTicksPerSecond;
    out->second = static_cast<std::uint16_t>(rest / kTicksPerSecond);
    out->milliseconds = static_cast<std::uint16_t>(rest % kTicksPerSecond / 10'000);
    return true;
}

void FileTime::ToUnixTime(std::uint64_t ticks, std::int64_t* seconds, std::uint32_t* nanoseconds) {
    *seconds = static_cast<std::int64_t>(ticks / kTicksPerSecond) - kUnixEpochSeconds;
    *nanoseconds = static_cast<std::uint32_t>(ticks % kTicksPerSecond) * 100;
}

bool FileTime::FromUnixTime(std::int64_t seconds, std::uint32_t nanoseconds, std::uint64_t* ticks) {
    if (nanoseconds >= 1'000'000'000 || seconds < -kUnixEpochSeconds) return false;
    // Unsigned, as the sum can pass INT64_MAX; seconds >= -kUnixEpochSeconds keeps it exact.
    const std::uint64_t since1601 = static_cast<std::uint64_t>(seconds) + static_cast<std::uint64_t>(kUnixEpochSeconds);
    const std::uint64_t fraction = nanoseconds / 100;
    if (since1601 > (std::numeric_limits<std::uint64_t>::max() - fraction) / kTicksPerSecond) return false;
    *ticks = since1601 * kTicksPerSecond + fraction;
    return true;
}

std::string FileTime::ToIsoText(std::uint64_t ticks) {
    SystemTime st;
    if (!ToSystemTime(ticks, &st)) return {};
    char text[isoCapacity];
    return std::string(text, PutIso(text, st));
}

std::string FileTime::ToLocalIsoText(std::uint64_t utcTicks) {
    std::uint64_t local = 0;
    std::int64_t offset = 0;  // seconds east of UTC
    if (ToLocalFileTime(utcTicks, &local)) {
        offset = local >= utcTicks ? static_cast<std::int64_t>((local - utcTicks) / kTicksPerSecond)
                                   : -static_cast<std::int64_t>((utcTicks - local) / kTicksPerSecond);
        if (offset % 60 != 0) offset = 0, local = utcTicks;
    } else {
        local = utcTicks;
    }
    SystemTime st;
    if (!ToSystemTime(local, &st)) return {};
    char text[isoCapacity + 16];  // and the offset, "+01:00"
    char* at = PutIso(text, st);
    const auto minutes = static_cast<unsigned>((offset < 0 ? -offset : offset) / 60);
    *at++ = offset < 0 ? '-' : '+';
    at = PutPadded(at, minutes / 60, 2);
    *at++ = ':';
    at = PutPadded(at, minutes % 60, 2);
    return std::string(text, at);
}

}  // namespace os
