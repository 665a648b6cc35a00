/*
 * Checks the conversion of 64-bit counts of 100 ns ticks since 1601 (UTC) into calendar fields,
 * ISO text, Unix time and local time, and its refusal of values out of range. The UTC tests
 * compare with fixed tables. The local ones set TZ through a fixture that restores it afterwards,
 * and compare either with fixed offsets or with localtime_r, asked for the same instants. Since TZ
 * belongs to the whole process, it is changed only while no converting threads run.
 */
#include "os/FileTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t kHour = 3600ULL * os::FileTime::kTicksPerSecond;

// One row of expected fields; dayOfWeek counts from 0 for Sunday, so 1601-01-01, a Monday, has 1.
struct Split {
    std::uint64_t ticks;
    std::uint16_t year, month, day, dayOfWeek, hour, minute, second, milliseconds;
};

TEST(FileTime, SplitsTicksIntoCalendarFields) {
    // The rows sit on the edges of the leap year rule: 1900 has no 29 February, so 10,000 ticks (1
    // ms) lead from 28 February 23:59:59.999 to 1 March, while 2000 has one. The last row is 2^63
    // - 1, the largest count accepted.
    const Split cases[] = {
        {0, 1601, 1, 1, 1, 0, 0, 0, 0},
        {315359990000000, 1601, 12, 31, 1, 23, 59, 59, 0},
        {94405823999990000, 1900, 2, 28, 3, 23, 59, 59, 999},
        {94405824000000000, 1900, 3, 1, 4, 0, 0, 0, 0},
        {116444736000000000, 1970, 1, 1, 4, 0, 0, 0, 0},
        {125962992000000000, 2000, 2, 29, 2, 12, 0, 0, 0},
        {127225587371230000, 2004, 2, 29, 0, 20, 5, 37, 123},
        {157520160000000000, 2100, 3, 1, 1, 0, 0, 0, 0},
        {2650467743999990000, 9999, 12, 31, 5, 23, 59, 59, 999},
        {0x7FFFFFFFFFFFFFFF, 30828, 9, 14, 4, 2, 48, 5, 477},
    };
    for (const Split& c : cases) {
        os::SystemTime st;
        ASSERT_TRUE(os::FileTime::ToSystemTime(c.ticks, &st)) << c.ticks;
        EXPECT_EQ(st.year, c.year) << c.ticks;
        EXPECT_EQ(st.month, c.month) << c.ticks;
        EXPECT_EQ(st.day, c.day) << c.ticks;
        EXPECT_EQ(st.dayOfWeek, c.dayOfWeek) << c.ticks;
        EXPECT_EQ(st.hour, c.hour) << c.ticks;
        EXPECT_EQ(st.minute, c.minute) << c.ticks;
        EXPECT_EQ(st.second, c.second) << c.ticks;
        EXPECT_EQ(st.milliseconds, c.milliseconds) << c.ticks;
    }
}

TEST(FileTime, RefusesTicksFromTwoToTheSixtyThird) {
    os::SystemTime st;
    EXPECT_FALSE(os::FileTime::ToSystemTime(0x8000000000000000ULL, &st));
    EXPECT_FALSE(os::FileTime::ToSystemTime(std::numeric_limits<std::uint64_t>::max(), &st));
    // The text form has no error result, so a refused count gives an empty string.
    EXPECT_EQ(os::FileTime::ToIsoText(0x8000000000000000ULL), "");
}

TEST(FileTime, FormatsIsoText) {
    EXPECT_EQ(os::FileTime::ToIsoText(127225587371230000), "2004-02-29T20:05:37");
    EXPECT_EQ(os::FileTime::ToIsoText(0), "1601-01-01T00:00:00");
    EXPECT_EQ(os::FileTime::ToIsoText(2650468000890000000), "10000-01-01T07:08:09");  // a fifth digit of year
}

TEST(FileTime, ConvertsToAndFromUnixTime) {
    const struct {
        std::uint64_t ticks;
        std::int64_t seconds;
        std::uint32_t nanoseconds;
    } cases[] = {
        {os::FileTime::kUnixEpochTicks, 0, 0},
        {127225587371230000, 1078085137, 123000000},
        {0, -11644473600, 0},
        {os::FileTime::kUnixEpochTicks - 1, -1, 999999900},
    };
    // Each row is converted both ways. One tick before 1970 becomes second -1 plus 999,999,900 ns:
    // seconds round down, not towards zero, so the nanoseconds are not negative.
    for (const auto& c : cases) {
        std::int64_t seconds = 0;
        std::uint32_t nanoseconds = 0;
        os::FileTime::ToUnixTime(c.ticks, &seconds, &nanoseconds);
        EXPECT_EQ(seconds, c.seconds);
        EXPECT_EQ(nanoseconds, c.nanoseconds);
        // Starts at 1 because one row expects 0, and a call that wrote nothing would otherwise
        // pass there.
        std::uint64_t back = 1;
        ASSERT_TRUE(os::FileTime::FromUnixTime(c.seconds, c.nanoseconds, &back));
        EXPECT_EQ(back, c.ticks);
    }
    std::uint64_t ticks = 0;
    // Refused in turn: one second before 1601, which would need a negative count; nanoseconds that
    // make up a whole second; and seconds whose ticks overflow 64 bits.
    EXPECT_FALSE(os::FileTime::FromUnixTime(-11644473601, 0, &ticks));
    EXPECT_FALSE(os::FileTime::FromUnixTime(0, 1'000'000'000, &ticks));
    EXPECT_FALSE(os::FileTime::FromUnixTime(std::numeric_limits<std::int64_t>::max(), 0, &ticks));
}

// Keeps the TZ found at the start and puts it back after each test, so that a zone set here does
// not leak into other tests of the process.
class LocalFileTime : public testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
    }
    void TearDown() override {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    static void Zone(const char* tz) { ::setenv("TZ", tz, 1); }

private:
    // Empty when TZ was not set at all, which differs from TZ set to an empty string: the first is
    // restored with unsetenv.
    std::optional<std::string> saved_;
};

// In TZ rules the sign is the reverse of the ISO one: "CET-1" lies an hour ahead of UTC and "EST5"
// five hours behind. Summer time adds one more hour, so the summer rows expect +2 and -4.
TEST_F(LocalFileTime, AddsTheZoneOffsetInForceAtThatInstant) {
    const std::uint64_t winter = 127225587371230000;  // 2004-02-29T20:05:37.123 UTC
    const std::uint64_t summer = 127347984000000000;  // 2004-07-20T12:00:00 UTC
    const struct {
        const char* tz;
        std::uint64_t utc;
        std::uint64_t local;
    } cases[] = {
        {"UTC0", winter, winter},
        {"CET-1CEST,M3.5.0,M10.5.0/3", winter, winter + kHour},
        {"CET-1CEST,M3.5.0,M10.5.0/3", summer, summer + 2 * kHour},
        {"EST5EDT,M3.2.0,M11.1.0", summer, summer - 4 * kHour},
        {"<+0530>-5:30", winter, winter + 11 * kHour / 2},
    };
    for (const auto& c : cases) {
        Zone(c.tz);
        std::uint64_t local = 0;
        ASSERT_TRUE(os::FileTime::ToLocalFileTime(c.utc, &local)) << c.tz;
        EXPECT_EQ(local, c.local) << c.tz;
    }
}

TEST_F(LocalFileTime, FailsWhenTheResultLeavesTheTickRange) {
    std::uint64_t local = 0;
    Zone("EST5");
    // One hour after the start of 1601, less five, would fall below zero. Five hours after it
    // gives exactly 0, which is still a valid result, so success has to be read from the return
    // value and not from the ticks.
    EXPECT_FALSE(os::FileTime::ToLocalFileTime(kHour, &local));
    EXPECT_TRUE(os::FileTime::ToLocalFileTime(5 * kHour, &local));
    EXPECT_EQ(local, 0u);
    Zone("CET-1");
    EXPECT_FALSE(os::FileTime::ToLocalFileTime(std::numeric_limits<std::uint64_t>::max(), &local));
}

// The offset is written after the local time it was added to, so the instant can be recovered:
// 20:05:37 at +05:30 reads 01:35:37 on the next day, here 1 March.
TEST_F(LocalFileTime, IsoTextCarriesTheOffsetInForceAtThatInstant) {
    const std::uint64_t winter = 127225587371230000;  // 2004-02-29T20:05:37.123 UTC
    const std::uint64_t summer = 127347984000000000;  // 2004-07-20T12:00:00 UTC
    const struct {
        const char* tz;
        std::uint64_t utc;
        const char* text;
    } cases[] = {
        {"UTC0", winter, "2004-02-29T20:05:37+00:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", winter, "2004-02-29T21:05:37+01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", summer, "2004-07-20T14:00:00+02:00"},
        {"EST5EDT,M3.2.0,M11.1.0", summer, "2004-07-20T08:00:00-04:00"},
        {"<+0530>-5:30", winter, "2004-03-01T01:35:37+05:30"},
        {"<-0930>9:30", winter, "2004-02-29T10:35:37-09:30"},
        {"<+0009>-0:09:21", winter, "2004-02-29T20:05:37+00:00"},  // not whole minutes: said in UTC
        {"EST5", kHour, "1601-01-01T01:00:00+00:00"},                // local time before 1601: UTC
    };
    for (const auto& c : cases) {
        Zone(c.tz);
        EXPECT_EQ(os::FileTime::ToLocalIsoText(c.utc), c.text) << c.tz;
    }
    Zone("UTC0");
    EXPECT_EQ(os::FileTime::ToLocalIsoText(0x8000000000000000), "");
}

// The offset localtime_r gives, the oracle for the cached conversion.
std::int64_t OffsetOf(std::int64_t t) {
    const auto when = static_cast<std::time_t>(t);
    std::tm parts{};
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value. After a
    // failure the zeroed parts give offset 0.
    EXPECT_NE(::localtime_r(&when, &parts), nullptr) << t;
    return parts.tm_gmtoff;
}

// Instants to check in the zone now set: each second around every change of offset from 1900 to
// 2060 (found with localtime_r every six hours, then bisected), and one instant every few days,
// shuffled so that the conversion learns its spans out of order.
std::vector<std::int64_t> InstantsAroundChanges(std::uint32_t seed) {
    // Offsets are compared only at the ends of each six-hour step, so two changes within one step
    // that cancel out would go unseen.
    constexpr std::int64_t from = -2'208'988'800, to = 2'871'763'200, step = 6 * 3600;  // 1900 to 2061
    std::vector<std::int64_t> instants;
    std::mt19937_64 random(seed);
    std::int64_t before = OffsetOf(from);
    for (std::int64_t t = from; t + step < to; t += step) {
        // One step in 16 gives an instant, about one every four days, at a random second within
        // the step.
        if (random() % 16 == 0) instants.push_back(t + static_cast<std::int64_t>(random() % step));
        const std::int64_t after = OffsetOf(t + step);
        if (after == before) continue;
        // Throughout the search the offset at good equals the old one and that at bad does not.
        // When they are one second apart, bad is the first second of the new offset; 21,600
        // seconds take at most 15 halvings.
        std::int64_t good = t, bad = t + step;
        while (bad - good > 1) {
            const std::int64_t mid = good + (bad - good) / 2;
            (OffsetOf(mid) == before ? good : bad) = mid;
        }
        // Two seconds on the old side, the first of the new offset and two after it, so a boundary
        // off by one second shows.
        for (std::int64_t d = -2; d <= 2; ++d) instants.push_back(bad + d);
        before = after;
    }
    std::shuffle(instants.begin(), instants.end(), random);
    return instants;
}

std::uint64_t TicksOf(std::int64_t seconds) {
    std::uint64_t ticks = 0;
    EXPECT_TRUE(os::FileTime::FromUnixTime(seconds, 0, &ticks));
    return ticks;
}

TEST_F(LocalFileTime, EqualsLocaltimeAroundEveryChangeOfOffset) {
    // Daylight saving time both ways round the year, half-hour steps, a skipped day, offsets of
    // local mean time, a four-day change and back, changes suspended for Ramadan, and TZ rules.
    const char* const zones[] = {"Europe/Rome", "America/New_York", "Australia/Lord_Howe", "Pacific/Apia",
                                 "Africa/Freetown", "Africa/Casablanca", "Asia/Kolkata", "America/Sao_Paulo",
                                 "Asia/Gaza", "CET-1CEST,M3.5.0,M10.5.0/3", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0"};
    // Each zone gets its own fixed seed, so a failure comes back with the same instants in the
    // same order.
    std::uint32_t seed = 1;
    for (const char* zone : zones) {
        // Rule strings, known by a leading '<' or a comma, need no database. A named zone without
        // its file would be taken as UTC by the C library and the comparison would prove little,
        // so the test is skipped, along with the zones still to come.
        if (zone[0] != '<' && std::string(zone).find(',') == std::string::npos &&
            !std::filesystem::exists(std::string("/usr/share/zoneinfo/") + zone))
            GTEST_SKIP() << "no zone database (tzdata) for " << zone;
        Zone(zone);
        ::tzset();
        const std::vector<std::int64_t> instants = InstantsAroundChanges(seed++);
        std::size_t wrong = 0;
        for (std::int64_t t : instants) {
            std::uint64_t local = 0;
            ASSERT_TRUE(os::FileTime::ToLocalFileTime(TicksOf(t), &local)) << zone << " " << t;
            const std::uint64_t want = TicksOf(t + OffsetOf(t));
            // Every mismatch is counted, but only the first five of a zone are printed.
            if (local != want && wrong++ < 5) ADD_FAILURE() << zone << " at " << t << ": " << local << " != " << want;
        }
        EXPECT_EQ(wrong, 0u) << zone << ", of " << instants.size() << " instants";
    }
}

TEST_F(LocalFileTime, ThreadsConvertAtTheSameTimeAndFollowAChangedZone) {
    Zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const std::uint64_t summer = 127347984000000000;  // 2004-07-20T12:00:00 UTC
    std::vector<std::thread> threads;
    // One counter for each thread, which alone writes it, so no lock is needed. The vector must
    // not be resized while the threads hold references into it.
    std::vector<int> wrong(8);
    for (int& w : wrong)
        threads.emplace_back([&w, summer] {
            for (std::uint64_t i = 0; i < 20'000; ++i) {
                // Steps of 7919 seconds, 20,000 times, cover about five years from July 2004, so
                // each thread crosses many changes of offset.
                const std::uint64_t utc = summer + i * 7919 * os::FileTime::kTicksPerSecond;
                std::uint64_t local = 0;
                std::int64_t seconds = 0;
                std::uint32_t nanoseconds = 0;
                os::FileTime::ToUnixTime(utc, &seconds, &nanoseconds);
                if (!os::FileTime::ToLocalFileTime(utc, &local) ||
                    local != utc + static_cast<std::uint64_t>(OffsetOf(seconds)) * os::FileTime::kTicksPerSecond)
                    ++w;
            }
        });
    // Joined before the counters are read and before TZ changes again, because setenv must not run
    // while other threads may read the environment.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));

    std::uint64_t local = 0;
    ASSERT_TRUE(os::FileTime::ToLocalFileTime(summer, &local));
    EXPECT_EQ(local, summer + 2 * kHour);
    // Zone only sets the variable and does not call tzset, so the next conversion has to notice
    // the new value itself and not answer from what it learned for the earlier zone.
    Zone("EST5EDT,M3.2.0,M11.1.0");
    ASSERT_TRUE(os::FileTime::ToLocalFileTime(summer, &local));
    EXPECT_EQ(local, summer - 4 * kHour);
}

}  // namespace
