#include "core/scheduler/trigger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/config/settings.h"
#include "core/error.h"
#include "core/runtime/settings_reading.h"

namespace varnolt {
namespace {

LocalDateTime at(int year, int month, int day, int hour, int minute, int second = 0, int microsecond = 0) {
    return LocalDateTime::from_fields(year, month, day, hour, minute, second, microsecond);
}

// Most cases are on 2025-03-04.
LocalDateTime on_4th(int hour, int minute, int second = 0, int microsecond = 0) {
    return at(2025, 3, 4, hour, minute, second, microsecond);
}

// The settings value of `weekdays` for the names given.
SettingValue days(std::initializer_list<const char*> names) {
    SettingValue list = SettingValue::array();
    for (const char* name : names) {
        list.push_back(name);
    }
    return list;
}

const SettingValue MON_TO_FRI = days({"mon", "tue", "wed", "thu", "fri"});
const SettingValue ALL_SEVEN = days({"mon", "tue", "wed", "thu", "fri", "sat", "sun"});

struct TriggerCase {
    const char* name;
    LocalDateTime now;
    SettingValue meeting_time;
    SettingValue offset_seconds;
    std::string meeting_at;  // ISO form
    std::string trigger_at;  // ISO form
    std::optional<SettingValue> weekdays = std::nullopt;
};

Settings settings_of(const TriggerCase& c) {
    Settings settings;
    settings.meeting_time = c.meeting_time;
    settings.offset_seconds = c.offset_seconds;
    settings.weekdays = c.weekdays;
    return settings;
}

class NextTrigger : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(NextTrigger, GivesMeetingAndTrigger) {
    const TriggerCase& c = GetParam();
    const TriggerInfo info = next_trigger(c.now, schedule_from_settings(settings_of(c)));
    EXPECT_EQ(info.meeting_at.iso_form(), c.meeting_at);
    EXPECT_EQ(info.trigger_at.iso_form(), c.trigger_at);
}

// Every day named is the same as no `weekdays` at all, at each row's time and schedule.
TEST_P(NextTrigger, AllSevenDaysGiveWhatNoDaysGive) {
    TriggerCase c = GetParam();
    c.weekdays = std::nullopt;
    const TriggerInfo absent = next_trigger(c.now, schedule_from_settings(settings_of(c)));
    c.weekdays = ALL_SEVEN;
    const TriggerInfo all = next_trigger(c.now, schedule_from_settings(settings_of(c)));
    EXPECT_EQ(all.meeting_at, absent.meeting_at);
    EXPECT_EQ(all.trigger_at, absent.trigger_at);
}

INSTANTIATE_TEST_SUITE_P(
    Trigger, NextTrigger,
    ::testing::Values(TriggerCase{"BeforeTrigger", on_4th(12, 58, 55), "13:00", 58, "2025-03-04T13:00:00",
                                  "2025-03-04T12:59:02"},
                      TriggerCase{"OneMicrosecondBeforeTrigger", on_4th(12, 59, 1, 999'999), "13:00", 58,
                                  "2025-03-04T13:00:00", "2025-03-04T12:59:02"},
                      // A trigger equal to now has passed.
                      TriggerCase{"ExactlyAtTrigger", on_4th(12, 59, 2), "13:00", 58, "2025-03-05T13:00:00",
                                  "2025-03-05T12:59:02"},
                      // Aimed at the trigger: today's meeting is still ahead but is not returned.
                      TriggerCase{"BetweenTriggerAndMeeting", on_4th(12, 59, 30), "13:00", 58,
                                  "2025-03-05T13:00:00", "2025-03-05T12:59:02"},
                      TriggerCase{"LeadZeroAtMeeting", on_4th(13, 0), "13:00", 0, "2025-03-05T13:00:00",
                                  "2025-03-05T13:00:00"},
                      TriggerCase{"NegativeLeadAfterMeeting", on_4th(13, 0, 30), "13:00", -60,
                                  "2025-03-04T13:00:00", "2025-03-04T13:01:00"},
                      // The one-day move is taken once, even though the new trigger is already past.
                      TriggerCase{"MidnightMeetingTriggerPassed", on_4th(23, 59, 55), "00:00", 10,
                                  "2025-03-05T00:00:00", "2025-03-04T23:59:50"},
                      TriggerCase{"LeadOneDayTriggerAhead", on_4th(10, 0), "13:00", 86'400,
                                  "2025-03-05T13:00:00", "2025-03-04T13:00:00"},
                      TriggerCase{"LeadOneDayTriggerPassed", on_4th(14, 0), "13:00", 86'400,
                                  "2025-03-05T13:00:00", "2025-03-04T13:00:00"},
                      TriggerCase{"LeadTwoDays", on_4th(14, 0), "13:00", 172'800, "2025-03-05T13:00:00",
                                  "2025-03-03T13:00:00"},
                      TriggerCase{"YearEnd", at(2025, 12, 31, 14, 0), "13:00", 58, "2026-01-01T13:00:00",
                                  "2026-01-01T12:59:02"},
                      TriggerCase{"LeapDay", at(2024, 2, 28, 14, 0), "13:00", 58, "2024-02-29T13:00:00",
                                  "2024-02-29T12:59:02"},
                      TriggerCase{"NonLeapYear", at(2025, 2, 28, 14, 0), "13:00", 58, "2025-03-01T13:00:00",
                                  "2025-03-01T12:59:02"},
                      TriggerCase{"FractionalLead", on_4th(10, 0), "13:00", 58.5, "2025-03-04T13:00:00",
                                  "2025-03-04T12:59:01.500000"},
                      TriggerCase{"FractionRoundsDown", on_4th(10, 0), "13:00", 0.0000004,
                                  "2025-03-04T13:00:00", "2025-03-04T13:00:00"},
                      TriggerCase{"FractionRoundsUp", on_4th(10, 0), "13:00", 0.0000006,
                                  "2025-03-04T13:00:00", "2025-03-04T12:59:59.999999"},
                      TriggerCase{"WholeFloatLead", on_4th(10, 0), "13:00", 58.0, "2025-03-04T13:00:00",
                                  "2025-03-04T12:59:02"},
                      // A file's 58 is read back as an unsigned JSON number.
                      TriggerCase{"UnsignedLead", on_4th(10, 0), "13:00", SettingValue::parse("58"),
                                  "2025-03-04T13:00:00", "2025-03-04T12:59:02"},
                      TriggerCase{"LeadIntoPreviousYear", at(2024, 12, 31, 20, 0), "00:30", 3'600,
                                  "2025-01-01T00:30:00", "2024-12-31T23:30:00"},
                      TriggerCase{"LooseMeetingText", on_4th(8, 0), " 9 : 05 ", 58, "2025-03-04T09:05:00",
                                  "2025-03-04T09:04:02"},
                      TriggerCase{"UnderscoreMeetingText", on_4th(8, 0), "1_3:3_0", 0, "2025-03-04T13:30:00",
                                  "2025-03-04T13:30:00"},
                      // 2025-03-04 is a Tuesday, 2025-03-07 a Friday.
                      TriggerCase{"WeekdaysFridayBeforeTrigger", at(2025, 3, 7, 10, 0), "13:00", 58,
                                  "2025-03-07T13:00:00", "2025-03-07T12:59:02", MON_TO_FRI},
                      TriggerCase{"WeekdaysFridayAfterTriggerGivesMonday", at(2025, 3, 7, 12, 59, 30),
                                  "13:00", 58, "2025-03-10T13:00:00", "2025-03-10T12:59:02", MON_TO_FRI},
                      TriggerCase{"WeekdaysSaturdayGivesMonday", at(2025, 3, 8, 9, 0), "13:00", 58,
                                  "2025-03-10T13:00:00", "2025-03-10T12:59:02", MON_TO_FRI},
                      // The meeting's date decides: Sunday's midnight meeting rings on Saturday.
                      TriggerCase{"SundayMidnightMeetingRingsOnSaturday", at(2025, 3, 5, 10, 0), "00:00", 60,
                                  "2025-03-09T00:00:00", "2025-03-08T23:59:00", days({"sun"})},
                      TriggerCase{"SundayMidnightMeetingSeenOnSaturday", at(2025, 3, 8, 23, 58), "00:00", 60,
                                  "2025-03-09T00:00:00", "2025-03-08T23:59:00", days({"sun"})},
                      // As without days: the one-day move is taken once, the trigger stays past.
                      TriggerCase{"SundayMidnightMeetingSeenAfterItsTrigger", at(2025, 3, 8, 23, 59, 30),
                                  "00:00", 60, "2025-03-09T00:00:00", "2025-03-08T23:59:00", days({"sun"})},
                      // Saturday's trigger belongs to a Sunday meeting: left out with "sat" alone.
                      TriggerCase{"SaturdayOnlySkipsTheTriggerOfSundaysMeeting", at(2025, 3, 8, 10, 0),
                                  "00:00", 60, "2025-03-15T00:00:00", "2025-03-14T23:59:00", days({"sat"})},
                      TriggerCase{"OneDayLaterInTheWeek", on_4th(10, 0), "13:00", 58, "2025-03-06T13:00:00",
                                  "2025-03-06T12:59:02", days({"thu"})},
                      TriggerCase{"OneDayTodayAfterItsTriggerGivesNextWeek", on_4th(12, 59, 2), "13:00", 58,
                                  "2025-03-11T13:00:00", "2025-03-11T12:59:02", days({"tue"})},
                      TriggerCase{"OneDayEarlierInTheWeek", on_4th(10, 0), "13:00", 58, "2025-03-10T13:00:00",
                                  "2025-03-10T12:59:02", days({"mon"})},
                      TriggerCase{"WeekdaysAcrossTheYearEnd", at(2025, 12, 31, 14, 0), "13:00", 58,
                                  "2026-01-05T13:00:00", "2026-01-05T12:59:02", days({"mon"})},
                      TriggerCase{"WeekdaysOntoTheLeapDay", at(2024, 2, 26, 14, 0), "13:00", 58,
                                  "2024-02-29T13:00:00", "2024-02-29T12:59:02", days({"thu"})},
                      // A lead time of a day: the Wednesday meeting's trigger is on Tuesday.
                      TriggerCase{"LeadOneDayMeetingDateDecides", on_4th(10, 0), "13:00", 86'400,
                                  "2025-03-05T13:00:00", "2025-03-04T13:00:00", days({"wed"})},
                      TriggerCase{"LeadOneDayLeftOutMeetingMovesOn", on_4th(10, 0), "13:00", 86'400,
                                  "2025-03-06T13:00:00", "2025-03-05T13:00:00", days({"thu"})},
                      TriggerCase{"AllSevenDaysNamed", on_4th(12, 59, 30), "13:00", 58, "2025-03-05T13:00:00",
                                  "2025-03-05T12:59:02", ALL_SEVEN}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

struct FailureCase {
    const char* name;
    LocalDateTime now;
    SettingValue meeting_time;
    SettingValue offset_seconds;
    ErrorKind kind;
    std::string message;  // a part of the message
};

class NextTriggerFails : public ::testing::TestWithParam<FailureCase> {};

TEST_P(NextTriggerFails, WithKindAndMessage) {
    const FailureCase& c = GetParam();
    try {
        const TriggerInfo info = next_trigger(c.now, parse_schedule(c.meeting_time, c.offset_seconds));
        FAIL() << "gave " << info.trigger_at.iso_form();
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), c.kind) << error.what();
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
}

const SettingValue INT64_MAX_LEAD = std::numeric_limits<std::int64_t>::max();
const SettingValue UINT64_MAX_LEAD = std::numeric_limits<std::uint64_t>::max();
const SettingValue INFINITE_LEAD = std::numeric_limits<double>::infinity();
const SettingValue NAN_LEAD = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Trigger, NextTriggerFails,
    ::testing::Values(
        FailureCase{"Hour24", on_4th(10, 0), "24:00", 58, ErrorKind::invalid_value,
                    "hour must be in 0..23, got 24"},
        FailureCase{"Minute60", on_4th(10, 0), "12:60", 58, ErrorKind::invalid_value,
                    "minute must be in 0..59, got 60"},
        FailureCase{"NegativeHour", on_4th(10, 0), "-1:00", 58, ErrorKind::invalid_value,
                    "hour must be in 0..23, got -1"},
        FailureCase{"ParseFailure", on_4th(10, 0), "13:00:00", 58, ErrorKind::invalid_value,
                    R"(got "13:00:00")"},
        FailureCase{"MeetingNumber", on_4th(10, 0), 1300, 58, ErrorKind::invalid_value,
                    "meeting_time must be text, not number"},
        FailureCase{"MeetingNull", on_4th(10, 0), nullptr, 58, ErrorKind::invalid_value,
                    "meeting_time must be text, not null"},
        FailureCase{"MeetingFlag", on_4th(10, 0), true, 58, ErrorKind::invalid_value,
                    "meeting_time must be text, not boolean"},
        FailureCase{"MeetingArray", on_4th(10, 0), SettingValue::array({"13:00"}), 58,
                    ErrorKind::invalid_value, "meeting_time must be text, not array"},
        FailureCase{"MeetingObject", on_4th(10, 0), SettingValue::object(), 58, ErrorKind::invalid_value,
                    "meeting_time must be text, not object"},
        FailureCase{"OffsetText", on_4th(10, 0), "13:00", "58", ErrorKind::invalid_value,
                    "offset_seconds must be a number, not text"},
        FailureCase{"OffsetNull", on_4th(10, 0), "13:00", nullptr, ErrorKind::invalid_value,
                    "offset_seconds must be a number, not null"},
        FailureCase{"OffsetFlag", on_4th(10, 0), "13:00", true, ErrorKind::invalid_value,
                    "offset_seconds must be a number, not boolean"},
        FailureCase{"OffsetArray", on_4th(10, 0), "13:00", SettingValue::array({58}),
                    ErrorKind::invalid_value, "offset_seconds must be a number, not array"},
        FailureCase{"OffsetObject", on_4th(10, 0), "13:00", SettingValue::object({{"s", 58}}),
                    ErrorKind::invalid_value, "offset_seconds must be a number, not object"},
        // Too large for microseconds: refused before any arithmetic.
        FailureCase{"Offset1e300", on_4th(10, 0), "13:00", 1e300, ErrorKind::out_of_range,
                    "offset_seconds is out of range: 1e+300"},
        FailureCase{"OffsetInt64Max", on_4th(10, 0), "13:00", INT64_MAX_LEAD, ErrorKind::out_of_range,
                    "offset_seconds is out of range: 9223372036854775807"},
        FailureCase{"OffsetUint64Max", on_4th(10, 0), "13:00", UINT64_MAX_LEAD, ErrorKind::out_of_range,
                    "offset_seconds is out of range: 18446744073709551615"},
        FailureCase{"OffsetInfinite", on_4th(10, 0), "13:00", INFINITE_LEAD, ErrorKind::out_of_range,
                    "offset_seconds is out of range: inf"},
        FailureCase{"OffsetNan", on_4th(10, 0), "13:00", NAN_LEAD, ErrorKind::out_of_range,
                    "offset_seconds is out of range: nan"},
        FailureCase{"Offset1e15", on_4th(10, 0), "13:00", 1e15, ErrorKind::out_of_range,
                    "offset_seconds is out of range: 1e+15"},
        FailureCase{"OffsetMinus1e15", on_4th(10, 0), "13:00", -1e15, ErrorKind::out_of_range,
                    "offset_seconds is out of range: -1e+15"},
        // Representable lead times whose trigger leaves the years 1 to 9999.
        FailureCase{"LeadBeforeYearOne", on_4th(10, 0), "13:00", 1e11, ErrorKind::out_of_range,
                    "date-time out of range"},
        FailureCase{"NegativeLeadAfterYear9999", on_4th(10, 0), "13:00", -3e11, ErrorKind::out_of_range,
                    "date-time out of range"},
        FailureCase{"NegativeIntegerLeadAfterYear9999", on_4th(10, 0), "13:00",
                    std::int64_t{-9'000'000'000'000}, ErrorKind::out_of_range, "date-time out of range"},
        // Today's trigger has passed and the next day does not exist.
        FailureCase{"LastDayOfTheCalendar", at(9999, 12, 31, 14, 0), "13:00", 58, ErrorKind::out_of_range,
                    "has no next day"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The typed schedule that the settings values read as: the same pair the trigger works on.
struct ScheduleCase {
    const char* name;
    SettingValue meeting_time;
    SettingValue offset_seconds;
    std::int64_t hour;
    std::int64_t minute;
    std::int64_t lead_micros;
};

class ParseSchedule : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(ParseSchedule, GivesTypedMeetingAndLead) {
    const ScheduleCase& c = GetParam();
    const Schedule schedule = parse_schedule(c.meeting_time, c.offset_seconds);
    EXPECT_EQ(schedule.meeting.hour, c.hour);
    EXPECT_EQ(schedule.meeting.minute, c.minute);
    EXPECT_EQ(schedule.lead.count(), c.lead_micros);
}

INSTANTIATE_TEST_SUITE_P(Schedule, ParseSchedule,
                         ::testing::Values(ScheduleCase{"Default", "13:00", 58, 13, 0, 58'000'000},
                                           ScheduleCase{"FirstMinute", "00:00", 0, 0, 0, 0},
                                           ScheduleCase{"LastMinute", "23:59", -1, 23, 59, -1'000'000},
                                           ScheduleCase{"Loose", " 9 : 05 ", 0.5, 9, 5, 500'000},
                                           ScheduleCase{"UnsignedLead", "13:00", SettingValue::parse("86400"),
                                                        13, 0, 86'400'000'000},
                                           ScheduleCase{"LargestWholeLead", "13:00",
                                                        std::int64_t{9'223'372'036'854}, 13, 0,
                                                        9'223'372'036'854'000'000}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// The settings window's reading of its two fields: the same range as the file's, with the
// window's own messages; the meeting time is checked before the lead time.
struct WindowCase {
    const char* name;
    const char* meeting_text;
    const char* offset_text;
    std::optional<ErrorKind> kind;          // none when the pair is accepted
    std::string message;                    // the whole message, or (accepted) the lead time in seconds
    Weekdays days = Weekdays::every_day();  // the checked days
};

class ValidateTypedSchedule : public ::testing::TestWithParam<WindowCase> {};

TEST_P(ValidateTypedSchedule, AcceptsOrRefusesWithTheWindowsText) {
    const WindowCase& c = GetParam();
    if (!c.kind) {
        const Schedule schedule = validate_typed_schedule(c.meeting_text, c.offset_text, c.days);
        Schedule expected = parse_schedule(SettingValue(c.meeting_text), std::stoll(c.message));
        expected.days = c.days;
        EXPECT_EQ(schedule, expected);
        return;
    }
    try {
        const Schedule schedule = validate_typed_schedule(c.meeting_text, c.offset_text, c.days);
        FAIL() << "accepted " << schedule.meeting.hour << ":" << schedule.meeting.minute;
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), c.kind) << error.what();
        EXPECT_EQ(std::string(error.what()), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Schedule, ValidateTypedSchedule,
    ::testing::Values(
        WindowCase{"Default", "13:00", "58", std::nullopt, "58"},
        WindowCase{"Midnight", "00:00", "0", std::nullopt, "0"},
        WindowCase{"LastMinute", "23:59", "86400", std::nullopt, "86400"},
        WindowCase{"LooseNumbers", " 9 : 05 ", " 1_000 ", std::nullopt, "1000"},
        WindowCase{"Hour24", "24:00", "58", ErrorKind::invalid_value,
                   "meeting time must be in HH:MM 24-hour format"},
        WindowCase{"Minute60", "12:60", "58", ErrorKind::invalid_value,
                   "meeting time must be in HH:MM 24-hour format"},
        WindowCase{"NegativeHour", "-1:00", "58", ErrorKind::invalid_value,
                   "meeting time must be in HH:MM 24-hour format"},
        WindowCase{"NegativeMinute", "12:-1", "58", ErrorKind::invalid_value,
                   "meeting time must be in HH:MM 24-hour format"},
        WindowCase{"ThreePieces", "13:00:00", "58", ErrorKind::invalid_value,
                   R"(meeting time must be HH:MM with one ":", got "13:00:00")"},
        WindowCase{"MeetingNoNumber", "1x:00", "58", ErrorKind::invalid_value, R"(not a whole number: "1x")"},
        WindowCase{"NegativeOffset", "13:00", "-1", ErrorKind::invalid_value, "offset must be >= 0"},
        WindowCase{"OffsetNoNumber", "13:00", "5.5", ErrorKind::invalid_value,
                   R"(not a whole number: "5.5")"},
        WindowCase{"OffsetEmpty", "13:00", "", ErrorKind::invalid_value, R"(not a whole number: "")"},
        // The meeting time's fault is the one shown when both fields are wrong.
        WindowCase{"BothWrong", "25:00", "-5", ErrorKind::invalid_value,
                   "meeting time must be in HH:MM 24-hour format"},
        WindowCase{"BothUnreadable", "x", "y", ErrorKind::invalid_value,
                   R"(meeting time must be HH:MM with one ":", got "x")"},
        WindowCase{"OffsetTooLongForMicroseconds", "13:00", "9223372036855", ErrorKind::out_of_range,
                   "offset_seconds is out of range: 9223372036855 seconds"},
        WindowCase{"SomeDays", "13:00", "58", std::nullopt, "58", Weekdays::none().with(0).with(4)},
        WindowCase{"OneDay", "13:00", "58", std::nullopt, "58", Weekdays::none().with(6)},
        WindowCase{"NoDay", "13:00", "58", ErrorKind::invalid_value, "choose at least one day",
                   Weekdays::none()},
        // The fields come first: with a field wrong too, its message is the one shown.
        WindowCase{"NoDayAndAWrongMeeting", "24:00", "58", ErrorKind::invalid_value,
                   "meeting time must be in HH:MM 24-hour format", Weekdays::none()},
        WindowCase{"NoDayAndAWrongLead", "13:00", "-1", ErrorKind::invalid_value, "offset must be >= 0",
                   Weekdays::none()}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The typed form alone: only calendar arithmetic, and its range errors at the calendar's ends.
TEST(Trigger, TypedScheduleGivesTheSamePairAsTheSettings) {
    const Schedule schedule{{13, 0}, std::chrono::seconds(58)};
    const TriggerInfo info = next_trigger(on_4th(12, 59, 30), schedule);
    EXPECT_EQ(info.meeting_at.iso_form(), "2025-03-05T13:00:00");
    EXPECT_EQ(info.trigger_at.iso_form(), "2025-03-05T12:59:02");
}

TEST(Trigger, TypedScheduleLeavesTheCalendarOutOfRange) {
    const std::vector<std::pair<LocalDateTime, Schedule>> cases = {
        {at(9999, 12, 31, 14, 0), Schedule{{13, 0}, std::chrono::seconds(58)}},
        {at(1, 1, 1, 0, 0), Schedule{{0, 30}, std::chrono::hours(1)}},
        {on_4th(10, 0),
         Schedule{{13, 0}, std::chrono::microseconds(std::numeric_limits<std::int64_t>::min() + 1)}},
    };
    for (const auto& [now, schedule] : cases) {
        try {
            const TriggerInfo info = next_trigger(now, schedule);
            ADD_FAILURE() << now.iso_form() << " gave " << info.trigger_at.iso_form();
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), ErrorKind::out_of_range) << now.iso_form() << ": " << error.what();
        }
    }
}

// The last day itself still works while its trigger is ahead.
TEST(Trigger, LastDayBeforeItsTrigger) {
    const TriggerInfo info = next_trigger(at(9999, 12, 31, 10, 0), parse_schedule("13:00", 58));
    EXPECT_EQ(info.trigger_at.iso_form(), "9999-12-31T12:59:02");
}

// What a pass after a gap may ring late: the latest trigger a running loop would have rung
// between the previous pass and now, found by stepping through the gap as the loop would.
struct BetweenCase {
    const char* name;
    LocalDateTime after;
    LocalDateTime until;
    Schedule schedule;
    std::optional<std::string> trigger_at;  // ISO form, or none
    std::optional<std::string> meeting_at = std::nullopt;
};

void PrintTo(const BetweenCase& c, std::ostream* out) {
    *out << c.name;
}

class LastTriggerBetween : public ::testing::TestWithParam<BetweenCase> {};

TEST_P(LastTriggerBetween, GivesTheLatestTriggerALoopWouldHaveRung) {
    const BetweenCase& c = GetParam();
    const std::optional<TriggerInfo> found = last_trigger_between(c.after, c.until, c.schedule);
    if (!c.trigger_at) {
        EXPECT_FALSE(found) << found->trigger_at.iso_form();
        return;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->trigger_at.iso_form(), *c.trigger_at);
    if (c.meeting_at) {
        EXPECT_EQ(found->meeting_at.iso_form(), *c.meeting_at);
    }
}

const Schedule DAILY{{13, 0}, std::chrono::seconds(58)};
const Schedule WORKDAYS{{13, 0}, std::chrono::seconds(58), Weekdays::every_day().without(5).without(6)};

INSTANTIATE_TEST_SUITE_P(
    Trigger, LastTriggerBetween,
    ::testing::Values(
        BetweenCase{"NoneInAShortGap", on_4th(12, 58, 0), on_4th(12, 58, 30), DAILY, std::nullopt},
        BetweenCase{"TheOneTriggerOfTheGap", on_4th(12, 58, 30), on_4th(12, 59, 10), DAILY,
                    "2025-03-04T12:59:02", "2025-03-04T13:00:00"},
        BetweenCase{"ATriggerAtTheEndCounts", on_4th(12, 58, 30), on_4th(12, 59, 2), DAILY,
                    "2025-03-04T12:59:02"},
        BetweenCase{"ATriggerAtTheStartDoesNot", on_4th(12, 59, 2), on_4th(12, 59, 30), DAILY, std::nullopt},
        BetweenCase{"ADayAndFortySeconds", at(2025, 3, 3, 12, 58, 30), on_4th(12, 59, 10), DAILY,
                    "2025-03-04T12:59:02", "2025-03-04T13:00:00"},
        BetweenCase{"AWeek", on_4th(12, 58, 30), at(2025, 3, 11, 12, 59, 10), DAILY, "2025-03-11T12:59:02"},
        BetweenCase{"AYear", on_4th(12, 58, 30), at(2026, 3, 4, 12, 59, 10), DAILY, "2026-03-04T12:59:02"},
        BetweenCase{"ClockSetEightThousandYearsAhead", on_4th(12, 58, 30), at(9999, 12, 30, 12, 59, 10),
                    DAILY, "9999-12-30T12:59:02"},
        BetweenCase{"ThreeWeeksMondaysOnly", on_4th(12, 58, 30), at(2025, 3, 27, 12, 0, 0),
                    Schedule{{13, 0}, std::chrono::seconds(58), Weekdays::none().with(0)},
                    "2025-03-24T12:59:02"},
        BetweenCase{"ThreeWeeksMondaysOnlyLeadOfSixDays", on_4th(12, 58, 30), at(2025, 3, 27, 12, 0, 0),
                    Schedule{{13, 0}, std::chrono::hours(6 * 24), Weekdays::none().with(0)},
                    "2025-03-25T13:00:00", "2025-03-31T13:00:00"},
        BetweenCase{"AfterTheLastTriggerTheOneBefore", at(2025, 3, 3, 12, 58, 30), on_4th(12, 50, 0), DAILY,
                    "2025-03-03T12:59:02"},
        // 2025-03-07 is a Friday.
        BetweenCase{"AWeekendSkipsTheDaysLeftOut", at(2025, 3, 7, 12, 58, 30), at(2025, 3, 10, 12, 59, 10),
                    WORKDAYS, "2025-03-10T12:59:02"},
        BetweenCase{"FridayToSundayGivesFriday", at(2025, 3, 7, 12, 58, 30), at(2025, 3, 9, 12, 59, 10),
                    WORKDAYS, "2025-03-07T12:59:02"},
        BetweenCase{"AClockSetBackGivesNone", on_4th(12, 59, 30), on_4th(12, 58, 30), DAILY, std::nullopt},
        // Triggers on the evening before their meeting.
        BetweenCase{"MidnightMeeting", on_4th(23, 58, 30), at(2025, 3, 5, 0, 0, 30),
                    Schedule{{0, 0}, std::chrono::seconds(58)}, "2025-03-04T23:59:02", "2025-03-05T00:00:00"},
        BetweenCase{"MidnightMeetingOverTwoDays", on_4th(23, 58, 30), at(2025, 3, 6, 23, 59, 30),
                    Schedule{{0, 0}, std::chrono::seconds(58)}, "2025-03-06T23:59:02", "2025-03-07T00:00:00"},
        BetweenCase{"LeadOfADay", on_4th(12, 0, 0), at(2025, 3, 6, 12, 0, 0),
                    Schedule{{13, 0}, std::chrono::hours(24)}, "2025-03-05T13:00:00", "2025-03-06T13:00:00"},
        // next_trigger gives each of these only once it has passed, so no loop rings them.
        BetweenCase{"LeadOfTwoDaysNeverRings", on_4th(10, 0, 0), at(2025, 3, 9, 14, 0, 0),
                    Schedule{{13, 0}, std::chrono::hours(48)}, std::nullopt},
        BetweenCase{"NegativeLeadRingsAfterTheMeeting", on_4th(12, 0, 0), on_4th(13, 2, 0),
                    Schedule{{13, 0}, std::chrono::seconds(-60)}, "2025-03-04T13:01:00",
                    "2025-03-04T13:00:00"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace varnolt
