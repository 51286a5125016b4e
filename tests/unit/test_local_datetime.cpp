#include "core/scheduler/local_datetime.h"

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/error.h"
#include "support/test_support.h"

namespace varnolt {
namespace {

using std::chrono::system_clock;

struct Fields {
    int year, month, day, hour, minute, second, microsecond;
};

LocalDateTime make(const Fields& f) {
    return LocalDateTime::from_fields(f.year, f.month, f.day, f.hour, f.minute, f.second, f.microsecond);
}

void expect_fields(const LocalDateTime& value, const Fields& f) {
    EXPECT_EQ(value.year(), f.year);
    EXPECT_EQ(value.month(), f.month);
    EXPECT_EQ(value.day(), f.day);
    EXPECT_EQ(value.hour(), f.hour);
    EXPECT_EQ(value.minute(), f.minute);
    EXPECT_EQ(value.second(), f.second);
    EXPECT_EQ(value.microsecond(), f.microsecond);
}

const LocalDateTime FIRST = LocalDateTime::from_fields(1, 1, 1);
const LocalDateTime LAST = LocalDateTime::from_fields(9999, 12, 31, 23, 59, 59, 999'999);

// --- Fields and the three text forms ---------------------------------------------------

struct TextCase {
    Fields fields;
    std::string display;
    std::string key;
    std::string iso;
};

class TextForms : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextForms, FieldsReadBackAndPrint) {
    const TextCase& c = GetParam();
    const LocalDateTime value = make(c.fields);
    expect_fields(value, c.fields);
    EXPECT_EQ(value.display_form(), c.display);
    EXPECT_EQ(value.key_form(), c.key);
    EXPECT_EQ(value.iso_form(), c.iso);
}

INSTANTIATE_TEST_SUITE_P(
    LocalDateTime, TextForms,
    ::testing::Values(
        TextCase{
            {2025, 3, 4, 12, 59, 2, 0}, "2025-03-04 12:59:02", "2025-03-04T12:59:02", "2025-03-04T12:59:02"},
        // The fraction appears only in the ISO form, always with six digits.
        TextCase{{2025, 3, 4, 12, 59, 1, 500'000},
                 "2025-03-04 12:59:01",
                 "2025-03-04T12:59:01",
                 "2025-03-04T12:59:01.500000"},
        TextCase{{2024, 2, 29, 0, 0, 0, 1},
                 "2024-02-29 00:00:00",
                 "2024-02-29T00:00:00",
                 "2024-02-29T00:00:00.000001"},
        TextCase{{1, 1, 1, 0, 0, 0, 0}, "0001-01-01 00:00:00", "0001-01-01T00:00:00", "0001-01-01T00:00:00"},
        TextCase{{9999, 12, 31, 23, 59, 59, 999'999},
                 "9999-12-31 23:59:59",
                 "9999-12-31T23:59:59",
                 "9999-12-31T23:59:59.999999"}));

TEST(LocalDateTime, TicksCountMicrosecondsFromTheFirstDay) {
    EXPECT_EQ(FIRST.ticks(), 0);
    EXPECT_EQ(LocalDateTime{}, FIRST);
    // 3,652,059 days in years 1 to 9999.
    EXPECT_EQ(LAST.ticks(), std::int64_t{3'652'059} * 86'400'000'000 - 1);
}

// --- Field checks ------------------------------------------------------------------------

struct BadFieldsCase {
    Fields fields;
    ErrorKind kind;
};

class BadFields : public ::testing::TestWithParam<BadFieldsCase> {};

TEST_P(BadFields, AreRefused) {
    const BadFieldsCase& c = GetParam();
    try {
        (void)make(c.fields);
        FAIL() << "accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), c.kind) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    LocalDateTime, BadFields,
    ::testing::Values(BadFieldsCase{{0, 12, 31, 0, 0, 0, 0}, ErrorKind::out_of_range},
                      BadFieldsCase{{10000, 1, 1, 0, 0, 0, 0}, ErrorKind::out_of_range},
                      BadFieldsCase{{2025, 0, 1, 0, 0, 0, 0}, ErrorKind::invalid_value},
                      BadFieldsCase{{2025, 13, 1, 0, 0, 0, 0}, ErrorKind::invalid_value},
                      BadFieldsCase{{2025, 1, 0, 0, 0, 0, 0}, ErrorKind::invalid_value},
                      BadFieldsCase{{2025, 2, 29, 0, 0, 0, 0}, ErrorKind::invalid_value},
                      BadFieldsCase{{1900, 2, 29, 0, 0, 0, 0}, ErrorKind::invalid_value},
                      BadFieldsCase{{2024, 2, 30, 0, 0, 0, 0}, ErrorKind::invalid_value},
                      BadFieldsCase{{2025, 4, 31, 0, 0, 0, 0}, ErrorKind::invalid_value},
                      BadFieldsCase{{2025, 3, 4, 24, 0, 0, 0}, ErrorKind::invalid_value},
                      BadFieldsCase{{2025, 3, 4, 0, 60, 0, 0}, ErrorKind::invalid_value},
                      BadFieldsCase{{2025, 3, 4, 0, 0, 60, 0}, ErrorKind::invalid_value},
                      BadFieldsCase{{2025, 3, 4, 0, 0, 0, 1'000'000}, ErrorKind::invalid_value},
                      BadFieldsCase{{2025, 3, 4, 0, 0, 0, -1}, ErrorKind::invalid_value}));

// --- Calendar arithmetic ----------------------------------------------------------------

struct NextDayCase {
    Fields from;
    Fields to;
};

class NextDay : public ::testing::TestWithParam<NextDayCase> {};

TEST_P(NextDay, KeepsTheClockReadingOnTheNextDate) {
    expect_fields(make(GetParam().from).next_day(), GetParam().to);
}

INSTANTIATE_TEST_SUITE_P(
    LocalDateTime, NextDay,
    ::testing::Values(NextDayCase{{2025, 1, 31, 13, 0, 0, 0}, {2025, 2, 1, 13, 0, 0, 0}},
                      NextDayCase{{2025, 2, 28, 12, 59, 2, 0}, {2025, 3, 1, 12, 59, 2, 0}},
                      NextDayCase{{2024, 2, 28, 12, 59, 2, 0}, {2024, 2, 29, 12, 59, 2, 0}},
                      NextDayCase{{2024, 2, 29, 23, 59, 59, 999'999}, {2024, 3, 1, 23, 59, 59, 999'999}},
                      NextDayCase{{2000, 2, 28, 0, 0, 0, 0}, {2000, 2, 29, 0, 0, 0, 0}},
                      NextDayCase{{2100, 2, 28, 0, 0, 0, 0}, {2100, 3, 1, 0, 0, 0, 0}},
                      NextDayCase{{2025, 4, 30, 8, 30, 0, 0}, {2025, 5, 1, 8, 30, 0, 0}},
                      NextDayCase{{2025, 12, 31, 14, 0, 0, 500'000}, {2026, 1, 1, 14, 0, 0, 500'000}},
                      NextDayCase{{1, 1, 1, 0, 0, 0, 0}, {1, 1, 2, 0, 0, 0, 0}},
                      NextDayCase{{9999, 12, 30, 23, 59, 59, 0}, {9999, 12, 31, 23, 59, 59, 0}}));

struct PlusCase {
    Fields from;
    std::int64_t microseconds;
    Fields to;
};

class PlusMicroseconds : public ::testing::TestWithParam<PlusCase> {};

TEST_P(PlusMicroseconds, MovesAcrossDates) {
    const PlusCase& c = GetParam();
    const LocalDateTime start = make(c.from);
    const LocalDateTime moved = start.plus_microseconds(c.microseconds);
    expect_fields(moved, c.to);
    EXPECT_DOUBLE_EQ(seconds_between(start, moved), static_cast<double>(c.microseconds) / 1e6);
}

INSTANTIATE_TEST_SUITE_P(
    LocalDateTime, PlusMicroseconds,
    ::testing::Values(PlusCase{{2025, 3, 4, 13, 0, 0, 0}, -58'000'000, {2025, 3, 4, 12, 59, 2, 0}},
                      PlusCase{{2025, 3, 1, 0, 0, 0, 0}, -1, {2025, 2, 28, 23, 59, 59, 999'999}},
                      PlusCase{{2024, 3, 1, 0, 0, 10, 0}, -20'000'000, {2024, 2, 29, 23, 59, 50, 0}},
                      PlusCase{{2025, 1, 1, 0, 0, 30, 0}, -60'000'000, {2024, 12, 31, 23, 59, 30, 0}},
                      PlusCase{{2025, 3, 5, 13, 0, 0, 0}, -172'800'000'000, {2025, 3, 3, 13, 0, 0, 0}},
                      PlusCase{{2025, 3, 4, 13, 0, 0, 0}, 60'000'000, {2025, 3, 4, 13, 1, 0, 0}},
                      PlusCase{{2025, 12, 31, 23, 59, 59, 999'999}, 1, {2026, 1, 1, 0, 0, 0, 0}},
                      PlusCase{{1, 1, 1, 0, 0, 0, 1}, -1, {1, 1, 1, 0, 0, 0, 0}}));

TEST(LocalDateTime, SecondsBetweenKeepsTheSign) {
    const LocalDateTime a = LocalDateTime::from_fields(2025, 3, 4, 12, 58, 27, 600'000);
    const LocalDateTime b = LocalDateTime::from_fields(2025, 3, 4, 12, 59, 2);
    EXPECT_DOUBLE_EQ(seconds_between(a, b), 34.4);
    EXPECT_DOUBLE_EQ(seconds_between(b, a), -34.4);
    EXPECT_DOUBLE_EQ(seconds_between(FIRST, LAST.plus_microseconds(-999'999)), 315'537'897'599.0);
}

// --- Leaving the calendar range ----------------------------------------------------------

struct RangeCase {
    const char* name;
    LocalDateTime start;
    std::int64_t microseconds;
};

class OutOfRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(OutOfRange, ThrowsOutOfRangeAndNeverWraps) {
    const RangeCase& c = GetParam();
    try {
        const LocalDateTime moved = c.start.plus_microseconds(c.microseconds);
        FAIL() << "gave " << moved.iso_form();
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::out_of_range);
        EXPECT_NE(std::string(error.what()).find("date-time out of range: " + c.start.iso_form()),
                  std::string::npos)
            << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    LocalDateTime, OutOfRange,
    ::testing::Values(RangeCase{"PastTheLastMicrosecond", LAST, 1}, RangeCase{"BeforeTheFirstDay", FIRST, -1},
                      RangeCase{"Int64MaxFromTheEnd", LAST, std::numeric_limits<std::int64_t>::max()},
                      RangeCase{"Int64MinFromTheStart", FIRST, std::numeric_limits<std::int64_t>::min()},
                      RangeCase{"Int64MaxFromTheMiddle", LocalDateTime::from_fields(2025, 3, 4),
                                std::numeric_limits<std::int64_t>::max()},
                      RangeCase{"ThousandsOfYearsBack", LocalDateTime::from_fields(2025, 3, 4, 13, 0),
                                -1'000'000'000'000'000'000}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(LocalDateTime, LastDateHasNoNextDay) {
    try {
        (void)LocalDateTime::from_fields(9999, 12, 31, 13, 0).next_day();
        FAIL() << "accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::out_of_range);
        EXPECT_NE(std::string(error.what()).find("9999-12-31T13:00:00"), std::string::npos) << error.what();
    }
}

// --- The local clock ---------------------------------------------------------------------

// A fixed zone, UTC+05:45 with no daylight saving, as a POSIX TZ value so that no zone
// database is needed. tzset runs both when it is set and after it is restored.
class FixedZone : public ::testing::Test {
public:
    ~FixedZone() override {
        tz_.reset();
        tzset();
    }

protected:
    FixedZone() : tz_(std::in_place, "TZ", std::optional<std::string>("XYZ-05:45")) { tzset(); }

private:
    std::optional<testing::EnvGuard> tz_;
};

struct ClockCase {
    const char* name;
    std::chrono::nanoseconds since_epoch;
    Fields local;
};

class FromSystemTime : public FixedZone, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(FromSystemTime, GivesTheLocalClockReadingWithMicroseconds) {
    const ClockCase& c = GetParam();
    expect_fields(LocalDateTime::from_system_time(system_clock::time_point(
                      std::chrono::duration_cast<system_clock::duration>(c.since_epoch))),
                  c.local);
}

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

INSTANTIATE_TEST_SUITE_P(
    LocalDateTime, FromSystemTime,
    ::testing::Values(
        // 2025-03-04T07:14:02.123456789Z: the nanoseconds are dropped, not rounded.
        ClockCase{
            "Afternoon", seconds(1'741'072'442) + nanoseconds(123'456'789), {2025, 3, 4, 12, 59, 2, 123'456}},
        // Local midnight passed: 2025-12-31T18:15:00.5Z is the next local date.
        ClockCase{"NextLocalDate",
                  seconds(1'767'204'900) + nanoseconds(500'000'000),
                  {2026, 1, 1, 0, 0, 0, 500'000}},
        // Before 1970 the fraction counts up from the earlier second.
        ClockCase{"BeforeTheEpoch", nanoseconds(-500'000'000), {1970, 1, 1, 5, 44, 59, 500'000}},
        ClockCase{"OneNanosecondBeforeTheEpoch", nanoseconds(-1), {1970, 1, 1, 5, 44, 59, 999'999}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Readings past 2262-04-11, where a nanosecond count in 64 bits wraps, up to the last second
// of the year 9999 (UTC 9999-12-31T18:14:59 is already that day's 23:59:59 here).
TEST_F(FixedZone, UnixTimeHoldsTheWholeCalendar) {
    struct Case {
        std::time_t seconds;
        int microsecond;
        Fields local;
    };
    const Case cases[] = {
        {9'224'000'000, 0, {2262, 4, 19, 11, 58, 20, 0}},
        {10'413'792'000, 250'000, {2300, 1, 1, 5, 45, 0, 250'000}},
        {253'402'280'099, 999'999, {9999, 12, 31, 23, 59, 59, 999'999}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        expect_fields(LocalDateTime::from_unix_time(c.seconds, c.microsecond), c.local);
    }
}

TEST_F(FixedZone, NowReadsTheLocalClock) {
    const LocalDateTime before = LocalDateTime::from_system_time(system_clock::now());
    const LocalDateTime now = LocalDateTime::now();
    const LocalDateTime after = LocalDateTime::from_system_time(system_clock::now());
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

// New York's rules as a POSIX TZ value: the instant of a local reading, the earlier one of
// the hour the clock repeats in November.
TEST(LocalDateTime, UnixInstantIsTheInstantTheLocalClockReads) {
    struct Case {
        Fields local;
        std::int64_t seconds;
    };
    const Case cases[] = {
        {{2026, 7, 1, 9, 0, 0, 0}, 1'782'910'800},     // daylight time, UTC-4
        {{2026, 12, 21, 9, 30, 0, 0}, 1'797'863'400},  // standard time, UTC-5
        {{2026, 11, 1, 1, 30, 0, 0}, 1'793'511'000},   // repeated: the first, still UTC-4
    };
    {
        const testing::EnvGuard zone("TZ", std::optional<std::string>("EST5EDT,M3.2.0,M11.1.0"));
        tzset();
        for (const auto& c : cases) {
            const LocalDateTime local = make(c.local);
            SCOPED_TRACE(local.iso_form());
            EXPECT_EQ(local.unix_instant().time_since_epoch().count(), c.seconds);
            EXPECT_EQ(LocalDateTime::from_unix_time(static_cast<std::time_t>(c.seconds), 0), local);
        }
    }
    tzset();
}

}  // namespace
}  // namespace varnolt
