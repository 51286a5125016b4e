// The one reading of wall-clock times as instants: RFC 5545's rule for the hour a clock
// skips and the hour it repeats, in zones east and west of UTC.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/scheduler/wall_time.h"
#include "support/test_support.h"

namespace varnolt {
namespace {

namespace chr = std::chrono;

LocalDateTime local(int year, int month, int day, int hour, int minute, int second = 0, int micros = 0) {
    return LocalDateTime::from_fields(year, month, day, hour, minute, second, micros);
}

std::int64_t unix_seconds(chr::sys_seconds instant) {
    return instant.time_since_epoch().count();
}

struct ZoneCase {
    const char* zone;  // a TZ value
    LocalDateTime wall;
    std::int64_t expected;  // seconds since 1970
};

class ResolveInSystemZone : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(ResolveInSystemZone, ReadsASkippedTimeWithTheOffsetBeforeAndARepeatedOneAsTheFirst) {
    const ZoneCase& c = GetParam();
    const testing::ZoneGuard zone(c.zone);
    const chr::local_seconds wall{
        chr::seconds{(c.wall.ticks() - local(1970, 1, 1, 0, 0).ticks()) / 1'000'000}};
    EXPECT_EQ(unix_seconds(resolve_wall_time(wall, system_utc_offset)), c.expected) << c.wall.iso_form();
    // LocalDateTime's own reading follows the same rule.
    EXPECT_EQ(unix_seconds(c.wall.unix_instant()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    ZonesEastAndWest, ResolveInSystemZone,
    ::testing::Values(
        // Berlin springs forward from 02:00 CET to 03:00 CEST on 2026-03-29.
        ZoneCase{"Europe/Berlin", local(2026, 3, 29, 1, 59, 59), 1'774'745'999},  // 00:59:59Z, CET
        ZoneCase{"Europe/Berlin", local(2026, 3, 29, 2, 30), 1'774'747'800},      // gap: 01:30Z, as CET
        ZoneCase{"Europe/Berlin", local(2026, 3, 29, 3, 0), 1'774'746'000},       // 01:00Z, CEST
        // Berlin falls back from 03:00 CEST to 02:00 CET on 2026-10-25.
        ZoneCase{"Europe/Berlin", local(2026, 10, 25, 1, 59, 59), 1'792'886'399},  // 23:59:59Z, CEST
        ZoneCase{"Europe/Berlin", local(2026, 10, 25, 2, 30), 1'792'888'200},      // repeated: 00:30Z, CEST
        ZoneCase{"Europe/Berlin", local(2026, 10, 25, 3, 0), 1'792'893'600},       // 02:00Z, CET
        // New York springs forward from 02:00 EST to 03:00 EDT on 2026-03-08.
        ZoneCase{"America/New_York", local(2026, 3, 8, 2, 30), 1'772'955'000},  // gap: 07:30Z, as EST
        ZoneCase{"America/New_York", local(2026, 3, 8, 3, 0), 1'772'953'200},   // 07:00Z, EDT
        // New York falls back from 02:00 EDT to 01:00 EST on 2026-11-01.
        ZoneCase{"America/New_York", local(2026, 11, 1, 0, 59, 59), 1'793'509'199},  // 04:59:59Z, EDT
        ZoneCase{"America/New_York", local(2026, 11, 1, 1, 30), 1'793'511'000},      // repeated: 05:30Z, EDT
        ZoneCase{"America/New_York", local(2026, 11, 1, 2, 0), 1'793'516'400},       // 07:00Z, EST
        // No change at all.
        ZoneCase{"Asia/Tokyo", local(2026, 3, 29, 2, 30), 1'774'719'000},
        ZoneCase{"UTC", local(2026, 3, 29, 2, 30), 1'774'751'400}));

// A zone that is only an offset function: fixed offsets east and west of UTC, and a made-up
// zone that springs forward by 30 minutes at 1000 seconds and back at 100000.
TEST(ResolveWallTime, FollowsAnyOffsetFunction) {
    const UtcOffsetAt nepal = [](chr::sys_seconds) { return chr::seconds{5 * 3600 + 45 * 60}; };
    const UtcOffsetAt newfoundland = [](chr::sys_seconds) { return chr::seconds{-(3 * 3600 + 30 * 60)}; };
    const UtcOffsetAt half_hour = [](chr::sys_seconds at) {
        const auto t = at.time_since_epoch().count();
        return chr::seconds{t >= 1000 && t < 100'000 ? 1800 : 0};
    };
    struct Case {
        const char* what;
        const UtcOffsetAt& zone;
        std::int64_t wall;  // local seconds since 1970
        std::int64_t expected;
    };
    const std::vector<Case> cases = {
        {"east", nepal, 20'700, 0},
        {"west", newfoundland, 0, 12'600},
        {"before the gap", half_hour, 999, 999},
        {"in the gap: the offset before", half_hour, 1500, 1500},
        {"after the gap", half_hour, 2800, 1000},
        {"just before the repeat", half_hour, 99'900, 98'100},
        {"repeated, first", half_hour, 100'500, 98'700},
        {"repeated, the end of the first", half_hour, 101'799, 99'999},
        {"after the repeat", half_hour, 101'800, 101'800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(unix_seconds(resolve_wall_time(chr::local_seconds{chr::seconds{c.wall}}, c.zone)),
                  c.expected);
    }
}

// An instant's local reading and back, microseconds kept, in both directions of an offset.
TEST(LocalReading, RoundTripsWithMicroseconds) {
    const UtcOffsetAt tokyo = [](chr::sys_seconds) { return chr::hours{9}; };
    const UtcOffsetAt honolulu = [](chr::sys_seconds) { return chr::hours{-10}; };
    const Instant instant = Instant{chr::seconds{1'774'747'800}} + chr::microseconds{250'001};
    EXPECT_EQ(local_reading(instant, tokyo).iso_form(), "2026-03-29T10:30:00.250001");
    EXPECT_EQ(local_reading(instant, honolulu).iso_form(), "2026-03-28T15:30:00.250001");
    EXPECT_EQ(instant_of(local_reading(instant, tokyo), tokyo), instant);
    EXPECT_EQ(instant_of(local_reading(instant, honolulu), honolulu), instant);
    // Before 1970 the fraction still counts forward from the earlier second.
    const Instant early = Instant{chr::seconds{-1}} + chr::microseconds{500'000};
    EXPECT_EQ(local_reading(early, honolulu).iso_form(), "1969-12-31T13:59:59.500000");
    EXPECT_EQ(instant_of(local_reading(early, honolulu), honolulu), early);
}

}  // namespace
}  // namespace varnolt
