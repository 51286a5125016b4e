#include "core/scheduler/calendar_triggers.h"

#include <algorithm>
#include <cstdint>

namespace varnolt {
namespace {

constexpr std::int64_t MICROSECONDS_PER_SECOND = 1'000'000;

std::int64_t second_of(const LocalDateTime& moment) {
    return moment.ticks() / MICROSECONDS_PER_SECOND;
}

RingMeeting ring_meeting(const CalendarMeeting& meeting) {
    return {meeting.summary, meeting.start, meeting.link};
}

// The calendar meetings whose triggers fall in the second of `trigger`, in start order.
std::vector<RingMeeting> meetings_in_second(const LocalDateTime& trigger, const Schedule& schedule,
                                            const std::vector<CalendarMeeting>& meetings) {
    std::vector<RingMeeting> found;
    for (const CalendarMeeting& meeting : meetings) {
        if (second_of(calendar_trigger(meeting, schedule)) == second_of(trigger)) {
            found.push_back(ring_meeting(meeting));
        }
    }
    return found;
}

// The daily pair, and a calendar trigger: the earlier (or the later, with `latest`) of the
// two, with both when they share a second.
std::optional<TriggerInfo> combine(const std::optional<TriggerInfo>& daily,
                                   const std::optional<LocalDateTime>& calendar, const Schedule& schedule,
                                   const std::vector<CalendarMeeting>& meetings, bool latest) {
    if (!calendar) {
        return daily;
    }
    std::vector<RingMeeting> named = meetings_in_second(*calendar, schedule, meetings);
    if (daily && second_of(daily->trigger_at) == second_of(*calendar)) {
        TriggerInfo both = *daily;
        both.calendar = std::move(named);
        return both;
    }
    const bool calendar_wins =
        !daily || (latest ? *calendar > daily->trigger_at : *calendar < daily->trigger_at);
    if (!calendar_wins) {
        return daily;
    }
    TriggerInfo info{named.front().start, *calendar, std::move(named), false};
    return info;
}

}  // namespace

LocalDateTime calendar_trigger(const CalendarMeeting& meeting, const Schedule& schedule) {
    return meeting.start.plus_microseconds(-schedule.lead.count());
}

std::optional<TriggerInfo> next_ring(const LocalDateTime& now, const Schedule& schedule,
                                     const std::vector<CalendarMeeting>& meetings) {
    std::optional<TriggerInfo> daily;
    if (schedule.daily) {
        daily = next_trigger(now, schedule);
    }
    std::optional<LocalDateTime> calendar;
    for (const CalendarMeeting& meeting : meetings) {
        const LocalDateTime trigger = calendar_trigger(meeting, schedule);
        if (trigger > now && (!calendar || trigger < *calendar)) {
            calendar = trigger;
        }
    }
    if (daily && calendar && daily->trigger_at <= now) {
        // A fixed trigger given as passed never rings; the calendar's ahead does.
        daily.reset();
    }
    return combine(daily, calendar, schedule, meetings, false);
}

std::optional<TriggerInfo> last_ring_between(const LocalDateTime& after, const LocalDateTime& until,
                                             const Schedule& schedule,
                                             const std::vector<CalendarMeeting>& meetings) {
    std::optional<TriggerInfo> daily;
    if (schedule.daily) {
        daily = last_trigger_between(after, until, schedule);
    }
    std::optional<LocalDateTime> calendar;
    for (const CalendarMeeting& meeting : meetings) {
        const LocalDateTime trigger = calendar_trigger(meeting, schedule);
        if (trigger > after && trigger <= until && (!calendar || trigger > *calendar)) {
            calendar = trigger;
        }
    }
    return combine(daily, calendar, schedule, meetings, true);
}

}  // namespace varnolt
