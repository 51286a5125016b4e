// The `weekdays` setting: its typed form, its reading from a settings value, and the day of
// the week of a local date.
#include "core/scheduler/weekdays.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config/settings.h"
#include "core/error.h"
#include "core/runtime/settings_reading.h"
#include "core/scheduler/local_datetime.h"
#include "core/scheduler/schedule.h"

namespace varnolt {
namespace {

// The set of the day indexes given.
Weekdays of(std::initializer_list<int> indexes) {
    Weekdays days = Weekdays::none();
    for (const int day : indexes) {
        days = days.with(day);
    }
    return days;
}

TEST(Weekday, OfKnownDates) {
    struct Case {
        LocalDateTime date;
        int weekday;
    };
    const std::vector<Case> cases = {
        {LocalDateTime::from_fields(1, 1, 1), 0},                  // the calendar's first day, a Monday
        {LocalDateTime::from_fields(1970, 1, 1), 3},               // Thursday
        {LocalDateTime::from_fields(2024, 2, 29, 23, 59, 59), 3},  // Thursday, its last second
        {LocalDateTime::from_fields(2025, 3, 4, 12, 59, 2), 1},    // Tuesday
        {LocalDateTime::from_fields(2025, 3, 9), 6},               // Sunday
        {LocalDateTime::from_fields(2026, 12, 19, 12), 5},         // Saturday
        {LocalDateTime::from_fields(9999, 12, 31, 23, 59, 59, 999'999), 4},  // Friday
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.date.weekday(), c.weekday) << c.date.iso_form();
    }
}

TEST(Weekday, AdvancesByOneEachDay) {
    LocalDateTime date = LocalDateTime::from_fields(2025, 12, 25, 13);
    for (int step = 0; step < 30; ++step) {
        const LocalDateTime next = date.next_day();
        EXPECT_EQ(next.weekday(), (date.weekday() + 1) % DAYS_PER_WEEK) << next.iso_form();
        date = next;
    }
}

TEST(WeekdaysSet, DefaultIsEveryDayAndNoneIsEmpty) {
    const Weekdays every;
    const Weekdays none = Weekdays::none();
    for (int day = 0; day < DAYS_PER_WEEK; ++day) {
        EXPECT_TRUE(every.contains(day)) << day;
        EXPECT_FALSE(none.contains(day)) << day;
    }
    EXPECT_TRUE(every.is_every_day());
    EXPECT_EQ(every, Weekdays::every_day());
    EXPECT_FALSE(every.empty());
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(none.is_every_day());
    EXPECT_NE(every, none);
}

TEST(WeekdaysSet, WithAndWithoutChangeOneDay) {
    const Weekdays some = Weekdays::none().with(0).with(4).with(4);
    EXPECT_EQ(some, of({0, 4}));
    EXPECT_TRUE(some.contains(0));
    EXPECT_TRUE(some.contains(4));
    EXPECT_FALSE(some.contains(1));
    EXPECT_EQ(some.without(4), of({0}));
    EXPECT_EQ(some.without(4).without(0), Weekdays::none());
    EXPECT_EQ(Weekdays::every_day().without(6).with(6), Weekdays::every_day());
    // Indexes outside the week are never held and change nothing.
    for (const int outside : {-1, 7, 8, 100}) {
        EXPECT_FALSE(Weekdays::every_day().contains(outside)) << outside;
        EXPECT_EQ(some.with(outside), some) << outside;
        EXPECT_EQ(some.without(outside), some) << outside;
    }
}

// Every set of days but the empty one is written as names in week order and reads back.
TEST(WeekdaysValue, EverySetRoundTripsInWeekOrder) {
    for (unsigned mask = 1; mask < (1U << DAYS_PER_WEEK); ++mask) {
        Weekdays days = Weekdays::none();
        std::vector<std::string> names;
        for (int day = 0; day < DAYS_PER_WEEK; ++day) {
            if ((mask & (1U << day)) != 0) {
                days = days.with(day);
                names.emplace_back(WEEKDAY_NAMES[static_cast<std::size_t>(day)]);
            }
        }
        const SettingValue value = weekdays_value(days);
        EXPECT_EQ(value, SettingValue(names)) << mask;
        EXPECT_EQ(parse_weekdays(value), days) << value.dump();
    }
}

TEST(WeekdaysValue, ReadsTheNamedDays) {
    EXPECT_EQ(parse_weekdays(SettingValue::parse(R"(["mon"])")), of({0}));
    EXPECT_EQ(parse_weekdays(SettingValue::parse(R"(["sun"])")), of({6}));
    EXPECT_EQ(parse_weekdays(SettingValue::parse(R"(["mon", "tue", "wed", "thu", "fri"])")),
              of({0, 1, 2, 3, 4}));
    EXPECT_EQ(parse_weekdays(SettingValue::parse(R"(["mon", "tue", "wed", "thu", "fri", "sat", "sun"])")),
              Weekdays::every_day());
}

TEST(ScheduleFromSettings, DaysComeFromTheKeyOrAreEveryDay) {
    Settings settings;
    EXPECT_EQ(schedule_from_settings(settings), parse_schedule("13:00", 58));
    EXPECT_TRUE(schedule_from_settings(settings).days.is_every_day());
    settings.weekdays = SettingValue::parse(R"(["sat", "sun"])");
    const Schedule weekend = schedule_from_settings(settings);
    EXPECT_EQ(weekend.days, of({5, 6}));
    EXPECT_EQ(weekend.meeting, (HourMinute{13, 0}));
    EXPECT_EQ(weekend.lead.count(), 58'000'000);
}

// A hand-edited value that is no usable list of days fails where the schedule is formed,
// with a message that names the setting and the element at fault.
struct BadDaysCase {
    const char* name;
    const char* value;  // JSON
    std::string message;
};

class WeekdaysRefused : public ::testing::TestWithParam<BadDaysCase> {};

TEST_P(WeekdaysRefused, WithTheSettingAndTheElement) {
    const BadDaysCase& c = GetParam();
    Settings settings;
    settings.weekdays = SettingValue::parse(c.value);
    try {
        const Schedule schedule = schedule_from_settings(settings);
        FAIL() << "read as a schedule; Monday " << (schedule.days.contains(0) ? "in" : "out");
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
        EXPECT_EQ(std::string(error.what()), c.message);
    }
}

constexpr const char* NOT_A_LIST = R"(weekdays must be a list of day names such as ["mon", "tue"], not )";
constexpr const char* THE_DAYS = " is not a day name (the days are mon, tue, wed, thu, fri, sat, sun)";

INSTANTIATE_TEST_SUITE_P(
    Weekdays, WeekdaysRefused,
    ::testing::Values(
        BadDaysCase{"Text", R"("mon")", std::string(NOT_A_LIST) + "text"},
        BadDaysCase{"Number", "5", std::string(NOT_A_LIST) + "number"},
        BadDaysCase{"Null", "null", std::string(NOT_A_LIST) + "null"},
        BadDaysCase{"Flag", "true", std::string(NOT_A_LIST) + "boolean"},
        BadDaysCase{"Object", R"({"mon": true})", std::string(NOT_A_LIST) + "object"},
        BadDaysCase{"EmptyList", "[]", "weekdays must name at least one day, not an empty list"},
        BadDaysCase{"UnknownName", R"(["mon", "funday"])", std::string("weekdays: \"funday\"") + THE_DAYS},
        BadDaysCase{"FullName", R"(["monday"])", std::string("weekdays: \"monday\"") + THE_DAYS},
        BadDaysCase{"Spaces", R"([" mon"])", std::string("weekdays: \" mon\"") + THE_DAYS},
        BadDaysCase{"EmptyName", R"([""])", std::string("weekdays: \"\"") + THE_DAYS},
        BadDaysCase{"ControlCharacter", R"(["mo\n"])", std::string("weekdays: \"mo\\x0a\"") + THE_DAYS},
        BadDaysCase{"Capitalised", R"(["Mon"])",
                    R"(weekdays: "Mon" must be written in lower case, as "mon")"},
        BadDaysCase{"UpperCase", R"(["tue", "FRI"])",
                    R"(weekdays: "FRI" must be written in lower case, as "fri")"},
        BadDaysCase{"NumberElement", "[1]", std::string("weekdays: 1") + THE_DAYS},
        BadDaysCase{"NullElement", R"(["mon", null])", std::string("weekdays: null") + THE_DAYS},
        BadDaysCase{"ListElement", R"([["mon"]])", std::string("weekdays: [\"mon\"]") + THE_DAYS},
        BadDaysCase{"Repeat", R"(["mon", "wed", "wed"])", R"(weekdays: "wed" is given twice)"},
        BadDaysCase{"RepeatOutOfOrder", R"(["mon", "wed", "mon"])", R"(weekdays: "mon" is given twice)"},
        BadDaysCase{"OutOfOrder", R"(["tue", "mon"])",
                    R"(weekdays: "mon" comes after "tue"; list the days in week order, from mon to sun)"},
        BadDaysCase{"SundayFirst", R"(["sun", "mon"])",
                    R"(weekdays: "mon" comes after "sun"; list the days in week order, from mon to sun)"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The meeting time and the lead time are read first, as before: their faults show first.
TEST(ScheduleFromSettings, MeetingTimeFaultsComeBeforeTheDays) {
    Settings settings;
    settings.meeting_time = "25:00";
    settings.weekdays = SettingValue::array();
    try {
        (void)schedule_from_settings(settings);
        FAIL() << "read as a schedule";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), "hour must be in 0..23, got 25");
    }
}

}  // namespace
}  // namespace varnolt
