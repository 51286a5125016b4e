// The day's meetings as the tray lists them, and the tool tip's countdown to the next one.
#include "core/scheduler/day_menu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace varnolt {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

const UtcOffsetAt UTC = [](std::chrono::sys_seconds) { return seconds{0}; };
// New York around its spring change of 2026-03-08 (07:00 UTC): its day is 23 hours long.
const UtcOffsetAt NEW_YORK = [](std::chrono::sys_seconds instant) {
    return instant < std::chrono::sys_days{std::chrono::year{2026} / 3 / 8} + hours{7} ? hours{-5}
                                                                                       : hours{-4};
};

// An instant on 2026-03-<day> at hh:mm:ss UTC (a Monday is the 2nd, a Sunday the 8th).
std::chrono::sys_seconds utc(int day, int hour, int minute, int second = 0) {
    return std::chrono::sys_days{std::chrono::year{2026} / 3 / day} + hours{hour} + minutes{minute} +
           seconds{second};
}

const std::string MEET = "https://meet.google.com/abc-defg-hij";
const std::string FIXED = "https://zoom.us/j/123456789";

// A meeting from `start` lasting `length` (none: an event without DTEND or DURATION).
CalendarMeeting meeting(const std::string& summary, std::chrono::sys_seconds start,
                        minutes length = minutes{30}, std::optional<std::string> link = std::nullopt) {
    CalendarMeeting found;
    found.summary = summary;
    found.start_instant = start;
    found.end_instant = start + length;
    found.uid = summary + "@example.com";
    found.link = std::move(link);
    return found;
}

Schedule fixed_at(int hour, int minute, Weekdays days = Weekdays::every_day()) {
    return Schedule{{hour, minute}, seconds{60}, days, true};
}

Schedule calendars_only() {
    Schedule schedule = fixed_at(9, 0);
    schedule.daily = false;
    return schedule;
}

template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

struct DayCase {
    const char* name;
    std::chrono::sys_seconds now;
    Schedule schedule;
    std::vector<CalendarMeeting> meetings;
    std::vector<DayLine> expected;
    const UtcOffsetAt* zone = &UTC;
};

void PrintTo(const DayCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<CalendarMeeting> many_on_the_3rd(int count) {
    std::vector<CalendarMeeting> found;
    found.reserve(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n) {
        found.push_back(meeting("Slot " + std::to_string(n + 1), utc(3, 9 + n, 0), minutes{30},
                                n % 2 == 0 ? std::optional(MEET) : std::nullopt));
    }
    return found;
}

const DayCase DAY_CASES[] = {
    {"today_left_in_order_past_and_tomorrow_left_out",
     utc(3, 9, 0),
     calendars_only(),
     {meeting("Early", utc(3, 8, 0)), meeting("Design review", utc(3, 10, 0), minutes{30}, MEET),
      meeting("Retro", utc(3, 14, 0)), meeting("Tomorrow's", utc(4, 9, 0), minutes{30}, MEET)},
     {{"10:00 Design review", MEET}, {"14:00 Retro", std::nullopt}}},
    {"at_most_eight_then_how_many_more",
     utc(3, 8, 0),
     calendars_only(),
     many_on_the_3rd(11),
     {{"09:00 Slot 1", MEET},
      {"10:00 Slot 2", std::nullopt},
      {"11:00 Slot 3", MEET},
      {"12:00 Slot 4", std::nullopt},
      {"13:00 Slot 5", MEET},
      {"14:00 Slot 6", std::nullopt},
      {"15:00 Slot 7", MEET},
      {"16:00 Slot 8", std::nullopt},
      {"\u2026and 3 more", std::nullopt}}},
    {"exactly_eight_need_no_more_line", utc(3, 8, 0), calendars_only(), many_on_the_3rd(8),
     [] {
         std::vector<DayLine> lines;
         lines.reserve(8);
         for (int n = 0; n < 8; ++n) {
             lines.push_back({(n < 1 ? "09" : std::to_string(9 + n)) + ":00 Slot " + std::to_string(n + 1),
                              n % 2 == 0 ? std::optional(MEET) : std::nullopt});
         }
         return lines;
     }()},
    {"under_way_until_its_end_then_gone",
     utc(3, 10, 10),
     calendars_only(),
     {meeting("Design review", utc(3, 10, 0), minutes{45}, MEET), meeting("Retro", utc(3, 14, 0))},
     {{"Now: Design review (until 10:45)", MEET}, {"14:00 Retro", std::nullopt}}},
    {"ended_meeting_is_not_under_way",
     utc(3, 10, 45),
     calendars_only(),
     {meeting("Design review", utc(3, 10, 0), minutes{45}, MEET), meeting("Retro", utc(3, 14, 0))},
     {{"14:00 Retro", std::nullopt}}},
    {"none_left_today_gives_tomorrows_first_alone",
     utc(3, 18, 0),
     calendars_only(),
     {meeting("Design review", utc(3, 10, 0)), meeting("Standup", utc(4, 9, 15), minutes{15}, MEET),
      meeting("Retro", utc(4, 11, 0))},
     {{"Tomorrow 09:15 Standup", MEET}}},
    {"nothing_today_nor_tomorrow", utc(3, 18, 0), calendars_only(), {meeting("Later", utc(6, 9, 0))}, {}},
    {"before_midnight_under_way_across_it",
     utc(3, 23, 50),
     calendars_only(),
     {meeting("Late call", utc(3, 23, 30), minutes{60}), meeting("After midnight", utc(4, 0, 15))},
     {{"Now: Late call (until 00:30)", std::nullopt}}},
    {"after_midnight_yesterdays_meeting_still_under_way",
     utc(4, 0, 10),
     calendars_only(),
     {meeting("Late call", utc(3, 23, 30), minutes{60}), meeting("After midnight", utc(4, 0, 15))},
     {{"Now: Late call (until 00:30)", std::nullopt}, {"00:15 After midnight", std::nullopt}}},
    {"before_midnight_with_nothing_left_the_first_after_it_is_tomorrows",
     utc(3, 23, 50),
     calendars_only(),
     {meeting("After midnight", utc(4, 0, 15))},
     {{"Tomorrow 00:15 After midnight", std::nullopt}}},
    // 2026-03-08 in New York: 01:30 EST, then 03:30 EDT; 00:15 EDT on the 9th is 04:15 UTC,
    // less than 24 hours after 01:00 EST: not today.
    {"spring_change_day_reads_each_start_in_its_own_offset",
     utc(8, 6, 0),
     calendars_only(),
     {meeting("Before the change", utc(8, 6, 30)), meeting("After the change", utc(8, 7, 30)),
      meeting("Next day", utc(9, 4, 15))},
     {{"01:30 Before the change", std::nullopt}, {"03:30 After the change", std::nullopt}},
     &NEW_YORK},
    // The fixed meeting at 02:30, which the clock skips on that day, is read as 03:30 EDT.
    {"spring_change_day_fixed_meeting_in_the_gap",
     utc(8, 6, 0),
     fixed_at(2, 30),
     {},
     {{"03:30 Meeting", FIXED}},
     &NEW_YORK},
    {"fixed_meeting_among_calendar_meetings_with_its_link",
     utc(3, 9, 0),
     fixed_at(13, 0),
     {meeting("Design review", utc(3, 11, 0), minutes{30}, MEET), meeting("Lunch talk", utc(3, 13, 0)),
      meeting("Retro", utc(3, 15, 0))},
     {{"11:00 Design review", MEET},
      {"13:00 Lunch talk", std::nullopt},
      {"13:00 Meeting", FIXED},
      {"15:00 Retro", std::nullopt}}},
    {"fixed_meeting_stays_through_its_start_minute_never_now",
     utc(3, 13, 0, 59),
     fixed_at(13, 0),
     {meeting("Retro", utc(3, 15, 0))},
     {{"13:00 Meeting", FIXED}, {"15:00 Retro", std::nullopt}}},
    {"fixed_meeting_gone_after_its_start_minute",
     utc(3, 13, 1),
     fixed_at(13, 0),
     {},
     {{"Tomorrow 13:00 Meeting", FIXED}}},
    // Tuesday the 3rd is left out: tomorrow, Wednesday, is the fixed meeting's next day.
    {"fixed_meeting_not_on_a_day_left_out",
     utc(3, 9, 0),
     fixed_at(13, 0, Weekdays::every_day().without(1)),
     {},
     {{"Tomorrow 13:00 Meeting", FIXED}}},
    {"event_without_end_listed_through_its_start_minute",
     utc(3, 10, 0, 30),
     calendars_only(),
     {meeting("Reminder", utc(3, 10, 0), minutes{0})},
     {{"10:00 Reminder", std::nullopt}}},
    {"titles_shown_as_one_line_escaped_and_named_when_empty",
     utc(3, 9, 0),
     calendars_only(),
     {meeting("  Plan\n  review \x1b[2J", utc(3, 10, 0)), meeting("", utc(3, 11, 0)),
      meeting("R&D \u202eevil", utc(3, 12, 0))},
     {{"10:00 Plan review \\x1b[2J", std::nullopt},
      {"11:00 Meeting", std::nullopt},
      {"12:00 R&D \\u202eevil", std::nullopt}}},
};

// Each line with its link, so a failure shows both.
std::vector<std::string> shown(const std::vector<DayLine>& lines) {
    std::vector<std::string> texts;
    texts.reserve(lines.size());
    for (const DayLine& line : lines) {
        texts.push_back(line.text + (line.link ? " -> " + *line.link : ""));
    }
    return texts;
}

class DayLinesTest : public testing::TestWithParam<DayCase> {};

TEST_P(DayLinesTest, ListsTheMeetingsLeft) {
    const DayCase& c = GetParam();
    EXPECT_EQ(shown(day_lines(Instant{c.now}, c.schedule, FIXED, c.meetings, *c.zone)), shown(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, DayLinesTest, testing::ValuesIn(DAY_CASES), case_name<DayCase>);

struct CountdownCase {
    const char* name;
    std::chrono::sys_seconds now;
    Schedule schedule;
    std::vector<CalendarMeeting> meetings;
    MeetingCountdown expected;
};

void PrintTo(const CountdownCase& c, std::ostream* out) {
    *out << c.name;
}

const std::vector<CalendarMeeting> REVIEW_AT_10 = {meeting("Design review", utc(3, 10, 0))};

const CountdownCase COUNTDOWN_CASES[] = {
    {"twelve_minutes_ahead",
     utc(3, 9, 48),
     calendars_only(),
     REVIEW_AT_10,
     {"Design review in 12 minutes", Instant{utc(3, 9, 49)}}},
    {"part_of_a_minute_counts_as_one",
     utc(3, 9, 48, 30),
     calendars_only(),
     REVIEW_AT_10,
     {"Design review in 12 minutes", Instant{utc(3, 9, 49)}}},
    {"last_minute_is_singular",
     utc(3, 9, 59, 30),
     calendars_only(),
     REVIEW_AT_10,
     {"Design review in 1 minute", Instant{utc(3, 10, 0)}}},
    {"an_hour_ahead_counts",
     utc(3, 9, 0),
     calendars_only(),
     REVIEW_AT_10,
     {"Design review in 60 minutes", Instant{utc(3, 9, 1)}}},
    {"more_than_an_hour_ahead_waits_until_the_hour",
     utc(3, 8, 59, 59),
     calendars_only(),
     REVIEW_AT_10,
     {"", Instant{utc(3, 9, 0)}}},
    {"under_way_is_now_said_again_each_minute",
     utc(3, 10, 5),
     calendars_only(),
     REVIEW_AT_10,
     {"Design review now", Instant{utc(3, 10, 6)}}},
    {"under_way_in_its_last_seconds_changes_at_its_end",
     utc(3, 10, 29, 30),
     calendars_only(),
     REVIEW_AT_10,
     {"Design review now", Instant{utc(3, 10, 30)}}},
    {"nothing_ahead_needs_no_wakeup", utc(3, 10, 30), calendars_only(), REVIEW_AT_10, {"", std::nullopt}},
    {"fixed_meeting_counts_down",
     utc(3, 12, 50),
     fixed_at(13, 0),
     REVIEW_AT_10,
     {"Meeting in 10 minutes", Instant{utc(3, 12, 51)}}},
    {"fixed_meeting_is_now_for_its_start_minute",
     utc(3, 13, 0, 10),
     fixed_at(13, 0),
     {},
     {"Meeting now", Instant{utc(3, 13, 1, 0)}}},
};

class CountdownTest : public testing::TestWithParam<CountdownCase> {};

TEST_P(CountdownTest, SaysTheNextMeeting) {
    const CountdownCase& c = GetParam();
    const MeetingCountdown countdown = meeting_countdown(Instant{c.now}, c.schedule, c.meetings, UTC);
    EXPECT_EQ(countdown.text, c.expected.text);
    EXPECT_EQ(countdown.next_change, c.expected.next_change);
}

INSTANTIATE_TEST_SUITE_P(Cases, CountdownTest, testing::ValuesIn(COUNTDOWN_CASES), case_name<CountdownCase>);

}  // namespace
}  // namespace varnolt
