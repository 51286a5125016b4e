// The next ring and the latest missed ring of all meetings: the fixed daily meeting's
// trigger and the calendar meetings' triggers, the earliest (or latest) winning, and every
// meeting whose trigger falls in that second ringing with it.
#include "core/scheduler/calendar_triggers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace varnolt {
namespace {

LocalDateTime at(int day, int hour, int minute, int second = 0) {
    return LocalDateTime::from_fields(2025, 3, day, hour, minute, second);
}

// Most cases are on Tuesday 2025-03-04.
LocalDateTime on_4th(int hour, int minute, int second = 0) {
    return at(4, hour, minute, second);
}

// The cases run in UTC, where a local reading is its instant.
const UtcOffsetAt UTC = [](std::chrono::sys_seconds) { return std::chrono::seconds{0}; };

Instant utc(const LocalDateTime& local) {
    return instant_of(local, UTC);
}

CalendarMeeting meeting(const std::string& summary, const LocalDateTime& start) {
    CalendarMeeting found;
    found.summary = summary;
    found.start_instant = std::chrono::floor<std::chrono::seconds>(utc(start));
    found.uid = summary;
    return found;
}

// The meeting with alarms of its own at `alarms` (sorted, as the reader gives them).
CalendarMeeting with_alarms(CalendarMeeting found, const std::vector<LocalDateTime>& alarms) {
    for (const LocalDateTime& alarm : alarms) {
        found.alarm_instants.push_back(std::chrono::floor<std::chrono::seconds>(utc(alarm)));
    }
    return found;
}

Schedule daily(std::chrono::seconds lead = std::chrono::seconds(58)) {
    return Schedule{{13, 0}, lead};
}

Schedule calendars_only() {
    Schedule schedule = daily();
    schedule.daily = false;
    return schedule;
}

// A day of calendar meetings, sorted by start as the agenda keeps them: one with the
// daily meeting's 13:00, and two at 11:00.
const std::vector<CalendarMeeting> DAY = {
    meeting("Design review", on_4th(10, 0)), meeting("Hiring sync", on_4th(11, 0)),
    meeting("Standup", on_4th(11, 0)),       meeting("Lunch talk", on_4th(13, 0)),
    meeting("Retro", on_4th(15, 0)),
};

// What a ring is for, in one line: trigger, meeting, whether the daily meeting is one of
// them, and the calendar meetings named.
std::string ring_text(const std::optional<TriggerInfo>& info) {
    if (!info) {
        return "none";
    }
    std::string text = info->trigger_at.iso_form() + " for " + info->meeting_at.iso_form() +
                       (info->daily ? " daily" : " calendar");
    for (const RingMeeting& named : info->calendar) {
        text += " | " + named.summary + " " + named.start.iso_form();
    }
    return text;
}

struct RingCase {
    const char* name;
    Schedule schedule;
    std::vector<CalendarMeeting> meetings;
    // next_ring from `from`, or last_ring_between `from` and `until` when that is given.
    LocalDateTime from;
    std::optional<LocalDateTime> until;
    std::string expected;  // ring_text
};

void PrintTo(const RingCase& c, std::ostream* out) {
    *out << c.name;
}

class CalendarRing : public ::testing::TestWithParam<RingCase> {};

TEST_P(CalendarRing, GivesTheTriggerAndEveryMeetingOfItsSecond) {
    const RingCase& c = GetParam();
    const std::optional<TriggerInfo> found =
        c.until ? last_ring_between(utc(c.from), utc(*c.until), c.schedule, c.meetings, UTC)
                : next_ring(utc(c.from), c.schedule, c.meetings, UTC);
    EXPECT_EQ(ring_text(found), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Next, CalendarRing,
    ::testing::Values(
        RingCase{
            "DailyOnly", daily(), {}, on_4th(9, 0), {}, "2025-03-04T12:59:02 for 2025-03-04T13:00:00 daily"},
        RingCase{"DailyOffNoMeetings", calendars_only(), {}, on_4th(9, 0), {}, "none"},
        RingCase{"CalendarEarlierThanDaily",
                 daily(),
                 DAY,
                 on_4th(9, 0),
                 {},
                 "2025-03-04T09:59:02 for 2025-03-04T10:00:00 calendar | Design review 2025-03-04T10:00:00"},
        RingCase{"CalendarLaterThanDaily",
                 daily(),
                 {meeting("Retro", on_4th(15, 0))},
                 on_4th(9, 0),
                 {},
                 "2025-03-04T12:59:02 for 2025-03-04T13:00:00 daily"},
        RingCase{"CalendarInTheDailysSecondRingsWithIt",
                 daily(),
                 DAY,
                 on_4th(12, 0),
                 {},
                 "2025-03-04T12:59:02 for 2025-03-04T13:00:00 daily | Lunch talk 2025-03-04T13:00:00"},
        RingCase{"TwoCalendarMeetingsInOneSecond",
                 daily(),
                 DAY,
                 on_4th(10, 30),
                 {},
                 "2025-03-04T10:59:02 for 2025-03-04T11:00:00 calendar | Hiring sync 2025-03-04T11:00:00 | "
                 "Standup 2025-03-04T11:00:00"},
        // At the trigger itself it has passed, as next_trigger counts it.
        RingCase{"ATriggerAtNowHasPassed",
                 calendars_only(),
                 DAY,
                 on_4th(9, 59, 2),
                 {},
                 "2025-03-04T10:59:02 for 2025-03-04T11:00:00 calendar | Hiring sync 2025-03-04T11:00:00 | "
                 "Standup 2025-03-04T11:00:00"},
        RingCase{"DailyOffTheCalendarsAlone",
                 calendars_only(),
                 DAY,
                 on_4th(12, 0),
                 {},
                 "2025-03-04T12:59:02 for 2025-03-04T13:00:00 calendar | Lunch talk 2025-03-04T13:00:00"},
        // A lead time of two days: next_trigger gives the passed 2025-03-03T13:00:00, which
        // never rings; the calendar meeting's trigger ahead does.
        RingCase{"PassedDailyTriggerWithACalendarTriggerAhead",
                 daily(std::chrono::hours(48)),
                 {meeting("Offsite", at(7, 10, 0))},
                 on_4th(14, 0),
                 {},
                 "2025-03-05T10:00:00 for 2025-03-07T10:00:00 calendar | Offsite 2025-03-07T10:00:00"},
        RingCase{"PassedDailyTriggerAndNoCalendarTriggerAhead",
                 daily(std::chrono::hours(48)),
                 {meeting("Soon", at(5, 10, 0))},
                 on_4th(14, 0),
                 {},
                 "2025-03-03T13:00:00 for 2025-03-05T13:00:00 daily"},
        RingCase{"NothingAhead", calendars_only(), DAY, on_4th(16, 0), {}, "none"},
        // A meeting's own alarms ring besides its lead time: the earliest trigger ahead wins,
        // and a ring names only the meetings with a trigger in its second.
        RingCase{"AnAlarmBeforeTheLeadTime",
                 daily(),
                 {with_alarms(meeting("Design review", on_4th(10, 0)), {on_4th(9, 45)})},
                 on_4th(9, 0),
                 {},
                 "2025-03-04T09:45:00 for 2025-03-04T10:00:00 calendar | Design review 2025-03-04T10:00:00"},
        RingCase{"TheLeadTimeAfterTheAlarm",
                 daily(),
                 {with_alarms(meeting("Design review", on_4th(10, 0)), {on_4th(9, 45)})},
                 on_4th(9, 45),
                 {},
                 "2025-03-04T09:59:02 for 2025-03-04T10:00:00 calendar | Design review 2025-03-04T10:00:00"},
        RingCase{"AnAlarmAfterTheStartAndTheDaily",
                 daily(),
                 {with_alarms(meeting("Lunch talk", on_4th(13, 0)), {on_4th(13, 5)})},
                 on_4th(13, 0),
                 {},
                 "2025-03-04T13:05:00 for 2025-03-04T13:00:00 calendar | Lunch talk 2025-03-04T13:00:00"},
        RingCase{"AnAlarmInTheDailysSecondRingsWithIt",
                 daily(),
                 {with_alarms(meeting("Offsite", on_4th(14, 0)), {on_4th(12, 59, 2)})},
                 on_4th(12, 0),
                 {},
                 "2025-03-04T12:59:02 for 2025-03-04T13:00:00 daily | Offsite 2025-03-04T14:00:00"},
        RingCase{"AnAlarmNamesOnlyItsMeeting",
                 daily(),
                 {with_alarms(meeting("Hiring sync", on_4th(11, 0)), {on_4th(10, 30)}),
                  meeting("Standup", on_4th(11, 0))},
                 on_4th(10, 0),
                 {},
                 "2025-03-04T10:30:00 for 2025-03-04T11:00:00 calendar | Hiring sync 2025-03-04T11:00:00"},
        // Half a minute before the lead time: the two ring once, at the alarm.
        RingCase{"AnAlarmCloseToTheLeadTimeTakesItsPlace",
                 calendars_only(),
                 {with_alarms(meeting("Design review", on_4th(10, 0)), {on_4th(9, 58, 32)})},
                 on_4th(9, 58, 40),
                 {},
                 "none"}),
    [](const auto& row) { return std::string(row.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Missed, CalendarRing,
    ::testing::Values(
        RingCase{"NoneInTheGap", daily(), DAY, on_4th(10, 0), on_4th(10, 30), "none"},
        RingCase{"TheLatestCalendarTriggerOfTheGapWithItsSecond", daily(), DAY, on_4th(9, 58),
                 on_4th(11, 0, 30),
                 "2025-03-04T10:59:02 for 2025-03-04T11:00:00 calendar | Hiring sync 2025-03-04T11:00:00 | "
                 "Standup 2025-03-04T11:00:00"},
        RingCase{"TheDailyAfterTheCalendarTriggers",
                 daily(),
                 {meeting("Design review", on_4th(10, 0))},
                 on_4th(9, 58),
                 on_4th(12, 59, 10),
                 "2025-03-04T12:59:02 for 2025-03-04T13:00:00 daily"},
        RingCase{"TheDailyWithTheCalendarMeetingOfItsSecond", daily(), DAY, on_4th(12, 58),
                 on_4th(12, 59, 10),
                 "2025-03-04T12:59:02 for 2025-03-04T13:00:00 daily | Lunch talk 2025-03-04T13:00:00"},
        RingCase{"ACalendarTriggerAfterTheDaily", daily(), DAY, on_4th(12, 58), on_4th(14, 59, 10),
                 "2025-03-04T14:59:02 for 2025-03-04T15:00:00 calendar | Retro 2025-03-04T15:00:00"},
        RingCase{"DailyOffTheCalendarAlone", calendars_only(), DAY, on_4th(12, 58), on_4th(12, 59, 10),
                 "2025-03-04T12:59:02 for 2025-03-04T13:00:00 calendar | Lunch talk 2025-03-04T13:00:00"},
        RingCase{"ATriggerAtTheEndCountsOneAtTheStartDoesNot", calendars_only(), DAY, on_4th(9, 59, 2),
                 on_4th(10, 59, 2),
                 "2025-03-04T10:59:02 for 2025-03-04T11:00:00 calendar | Hiring sync 2025-03-04T11:00:00 | "
                 "Standup 2025-03-04T11:00:00"},
        RingCase{"OnlyTheStartsTrigger", calendars_only(), DAY, on_4th(9, 59, 2), on_4th(10, 59, 1), "none"},
        RingCase{"NothingAtAll", calendars_only(), {}, on_4th(0, 0), at(5, 0, 0), "none"},
        RingCase{"AnAlarmOfTheGap",
                 calendars_only(),
                 {with_alarms(meeting("Design review", on_4th(10, 0)), {on_4th(9, 45)})},
                 on_4th(9, 30),
                 on_4th(9, 50),
                 "2025-03-04T09:45:00 for 2025-03-04T10:00:00 calendar | Design review 2025-03-04T10:00:00"},
        RingCase{"TheLeadTimeAfterAnAlarmOfTheGap",
                 calendars_only(),
                 {with_alarms(meeting("Design review", on_4th(10, 0)), {on_4th(9, 45)})},
                 on_4th(9, 30),
                 on_4th(10, 30),
                 "2025-03-04T09:59:02 for 2025-03-04T10:00:00 calendar | Design review 2025-03-04T10:00:00"}),
    [](const auto& row) { return std::string(row.param.name); });

// Without calendar meetings the fixed meeting rings exactly as it did before calendars:
// next_ring is next_trigger and last_ring_between is last_trigger_between, at every
// moment of a day and for every lead time.
TEST(CalendarRing, WithoutMeetingsIsTheDailyTriggerAlone) {
    const std::vector<Schedule> schedules = {daily(), daily(std::chrono::seconds(0)),
                                             daily(std::chrono::hours(24)), daily(std::chrono::hours(48)),
                                             Schedule{{0, 0}, std::chrono::seconds(58)}};
    for (const Schedule& schedule : schedules) {
        for (int minute = 0; minute < 24 * 60; minute += 7) {
            const LocalDateTime now =
                on_4th(0, 0).plus_microseconds(std::int64_t{minute} * 60'000'000 + 1'500'000);
            SCOPED_TRACE(now.iso_form() + " lead " + std::to_string(schedule.lead.count()));
            const TriggerInfo alone = next_trigger(now, schedule);
            const std::optional<TriggerInfo> next = next_ring(utc(now), schedule, {}, UTC);
            ASSERT_TRUE(next);
            EXPECT_EQ(next->trigger_at, alone.trigger_at);
            EXPECT_EQ(next->meeting_at, alone.meeting_at);
            EXPECT_TRUE(next->daily);
            EXPECT_TRUE(next->calendar.empty());

            const LocalDateTime later = now.plus_microseconds(std::int64_t{26} * 3600 * 1'000'000);
            const std::optional<TriggerInfo> missed_alone = last_trigger_between(now, later, schedule);
            const std::optional<TriggerInfo> missed =
                last_ring_between(utc(now), utc(later), schedule, {}, UTC);
            ASSERT_EQ(missed.has_value(), missed_alone.has_value());
            if (missed) {
                EXPECT_EQ(missed->trigger_at, missed_alone->trigger_at);
                EXPECT_EQ(missed->meeting_at, missed_alone->meeting_at);
                EXPECT_TRUE(missed->daily);
            }
        }
    }
}

TEST(CalendarRing, ACalendarTriggerIsTheLeadTimeBeforeTheStart) {
    EXPECT_EQ(calendar_trigger(meeting("Design review", on_4th(10, 0)), daily()), utc(on_4th(9, 59, 2)));
    EXPECT_EQ(calendar_trigger(meeting("Design review", on_4th(10, 0)), daily(std::chrono::hours(48))),
              utc(at(2, 10, 0)));
    const Schedule fraction{{13, 0}, std::chrono::microseconds(58'500'000)};
    EXPECT_EQ(
        local_reading(calendar_trigger(meeting("Design review", on_4th(10, 0)), fraction), UTC).iso_form(),
        "2025-03-04T09:59:01.500000");
}

struct TriggersCase {
    const char* name;
    std::chrono::seconds lead;
    // The alarms and the expected triggers, in seconds from the start.
    std::vector<int> alarms;
    std::vector<int> expected;
};

class MeetingTriggers : public ::testing::TestWithParam<TriggersCase> {};

// Every trigger of a meeting, in order; one less than a minute after the one kept before
// it rings with that one.
TEST_P(MeetingTriggers, MergeThoseLessThanAMinuteApart) {
    const TriggersCase& c = GetParam();
    CalendarMeeting review = meeting("Design review", on_4th(10, 0));
    for (const int alarm : c.alarms) {
        review.alarm_instants.push_back(review.start_instant + std::chrono::seconds(alarm));
    }
    std::vector<int> found;
    for (const Instant trigger : calendar_triggers(review, daily(c.lead))) {
        found.push_back(static_cast<int>(
            std::chrono::duration_cast<std::chrono::seconds>(trigger - Instant{review.start_instant})
                .count()));
    }
    EXPECT_EQ(found, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    CalendarRing, MeetingTriggers,
    ::testing::Values(TriggersCase{"NoAlarms", std::chrono::seconds(58), {}, {-58}},
                      TriggersCase{"AnAlarmBeforeTheLeadTime", std::chrono::seconds(58), {-900}, {-900, -58}},
                      TriggersCase{"AnAlarmAfterTheLeadTime", std::chrono::minutes(15), {-60}, {-900, -60}},
                      TriggersCase{"AnAlarmAfterTheStart", std::chrono::seconds(58), {120}, {-58, 120}},
                      TriggersCase{"HalfAMinuteBeforeTheLeadTime", std::chrono::seconds(58), {-88}, {-88}},
                      TriggersCase{"FiftyNineSecondsAfterTheLeadTime", std::chrono::seconds(58), {1}, {-58}},
                      TriggersCase{"AMinuteAfterTheLeadTime", std::chrono::seconds(58), {2}, {-58, 2}},
                      TriggersCase{"AtTheLeadTime", std::chrono::seconds(58), {-58}, {-58}},
                      // Each is measured from the one kept before it, not from its neighbour.
                      TriggersCase{"AChainHalfAMinuteApart",
                                   std::chrono::seconds(0),
                                   {-200, -170, -140, -110},
                                   {-200, -140, 0}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace varnolt
