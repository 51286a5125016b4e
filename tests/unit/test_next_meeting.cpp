// The bar's state from the fixed meeting and calendar meetings: which one counts, its class,
// and today's list, in a zone with a clock change.
#include <gtest/gtest.h>

#include <chrono>

#include "core/cli/next_meeting.h"
#include "core/scheduler/local_datetime.h"

namespace varnolt {
namespace {

using namespace std::chrono_literals;

// Berlin's offsets around its autumn change, 2026-10-25 03:00 CEST -> 02:00 CET (01:00 UTC).
std::chrono::seconds berlin(std::chrono::sys_seconds instant) {
    const auto change = std::chrono::sys_days{std::chrono::year{2026} / 10 / 25} + 1h;
    return instant < change ? 2h : 1h;
}

Instant at(int month, int day, int hour, int minute) {
    return instant_of(LocalDateTime::from_fields(2026, month, day, hour, minute), berlin);
}

Schedule daily_at(int hour, int minute, Weekdays days = Weekdays::every_day()) {
    Schedule schedule;
    schedule.meeting = {hour, minute};
    schedule.lead = 58s;
    schedule.days = days;
    return schedule;
}

CalendarMeeting meeting(const char* summary, Instant start, std::optional<std::string> link = std::nullopt) {
    return {summary, std::chrono::floor<std::chrono::seconds>(start), "uid", "", std::move(link)};
}

struct Case {
    const char* name;
    Instant now;
    Schedule schedule;
    std::vector<CalendarMeeting> calendar;
    std::string kind;
    std::string text;
    std::string tooltip;
};

class BarStateAt : public ::testing::TestWithParam<Case> {};

TEST_P(BarStateAt, PicksTheMeetingAndItsClass) {
    const Case& c = GetParam();
    const auto state =
        bar_state(c.now, meetings_ahead(c.now, c.schedule, std::nullopt, c.calendar, berlin), berlin);
    EXPECT_EQ(state.kind, c.kind);
    EXPECT_EQ(state.text, c.text);
    EXPECT_EQ(state.tooltip, c.tooltip);
}

Schedule no_fixed_meeting() {
    Schedule schedule = daily_at(13, 0);
    schedule.daily = false;
    return schedule;
}

INSTANTIATE_TEST_SUITE_P(
    Moments, BarStateAt,
    ::testing::Values(
        // The fixed meeting begun three minutes ago is under way; five minutes on it is over
        // and tomorrow's counts, with nothing left today.
        Case{
            "FixedUnderWay", at(12, 19, 13, 3), daily_at(13, 0), {}, "now", "13:00 Meeting", "13:00 Meeting"},
        Case{"FixedOver", at(12, 19, 13, 5), daily_at(13, 0), {}, "later", "13:00 Meeting", ""},
        // Ten minutes ahead is soon; a second more is later.
        Case{"TenMinutesAhead",
             at(12, 19, 12, 50),
             daily_at(13, 0),
             {},
             "soon",
             "13:00 Meeting",
             "13:00 Meeting"},
        Case{"ElevenMinutesAhead",
             at(12, 19, 12, 49),
             daily_at(13, 0),
             {},
             "later",
             "13:00 Meeting",
             "13:00 Meeting"},
        // Saturday, a meeting on Mondays only: two days on, and still "later".
        Case{"OnlyOnMondays",
             at(12, 19, 9, 0),
             daily_at(13, 0, Weekdays::none().with(0)),
             {},
             "later",
             "13:00 Meeting",
             ""},
        // The fixed meeting and calendar meetings in start order, today's only in the list.
        Case{"Mixed",
             at(12, 19, 12, 0),
             daily_at(13, 0),
             {meeting("Standup", at(12, 19, 12, 30)), meeting("Tomorrow", at(12, 20, 9, 0))},
             "later",
             "12:30 Standup",
             "12:30 Standup\n13:00 Meeting"},
        // Over the autumn change: the meeting at 02:30 in the second pass (CET) is read as
        // the clock reads it then.
        Case{"AfterTheClockChange",
             std::chrono::sys_days{std::chrono::year{2026} / 10 / 25} + 1h + 20min,
             no_fixed_meeting(),
             {meeting("Night", std::chrono::sys_days{std::chrono::year{2026} / 10 / 25} + 1h + 30min)},
             "soon",
             "02:30 Night",
             "02:30 Night"},
        Case{"Nothing",
             at(12, 19, 12, 0),
             no_fixed_meeting(),
             {},
             "none",
             "No meeting in the next 8 days",
             ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The object leaves out what there is not: a link without one, a start without a meeting.
TEST(BarJson, LeavesOutTheLinkAndStartWhenThereAreNone) {
    const Instant now = at(12, 19, 12, 0);
    const std::vector<CalendarMeeting> calendar = {
        meeting("Call", at(12, 19, 12, 5), "https://meet.google.com/abc-defg-hij")};
    const auto with_link = bar_json(
        bar_state(now, meetings_ahead(now, no_fixed_meeting(), std::nullopt, calendar, berlin), berlin));
    EXPECT_EQ(with_link.dump(),
              R"({"text":"12:05 Call","tooltip":"12:05 Call","class":"soon","start":"2026-12-19T12:05:00",)"
              R"("link":"https://meet.google.com/abc-defg-hij","title":"Call"})");
    const auto fixed =
        bar_json(bar_state(now, meetings_ahead(now, daily_at(13, 0), std::nullopt, {}, berlin), berlin));
    EXPECT_FALSE(fixed.contains("link"));
    const auto fixed_link = bar_json(
        bar_state(now, meetings_ahead(now, daily_at(13, 0), "https://meet.jit.si/x", {}, berlin), berlin));
    EXPECT_EQ(fixed_link.at("link"), "https://meet.jit.si/x");
    const auto none = bar_json(bar_state(now, {}, berlin));
    EXPECT_FALSE(none.contains("start"));
    EXPECT_FALSE(none.contains("link"));
}

}  // namespace
}  // namespace varnolt
