#include "core/scheduler/calendar_triggers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace varnolt {
namespace {

namespace chr = std::chrono;

// How far before a local reading a skipped hour can begin: no zone skips more than two.
constexpr std::int64_t LONGEST_SKIP_MICROS = std::int64_t{2} * 3600 * 1'000'000;

chr::sys_seconds second_of(Instant moment) {
    return chr::floor<chr::seconds>(moment);
}

// The key of a calendar trigger: its local reading and the zone's offset then.
std::string zoned_key(Instant trigger, const UtcOffsetAt& zone) {
    const std::int64_t offset = zone(second_of(trigger)).count();
    const std::int64_t minutes = std::abs(offset) / 60;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%c%02d:%02d", offset < 0 ? '-' : '+',
                  static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
    return local_reading(trigger, zone).key_form() + suffix;
}

// next_trigger's pair placed on the time line, shown as the clock reads those instants.
TriggerInfo located(TriggerInfo info, const Schedule& schedule, const UtcOffsetAt& zone) {
    info.key = info.trigger_at.key_form();
    info.meeting_instant = instant_of(info.meeting_at, zone);
    info.trigger_instant = instant_of(info.trigger_at, zone);
    if (local_reading(info.trigger_instant, zone) != info.trigger_at) {
        // The clock skips the trigger's reading: read with the offset from before, it would
        // come up to an hour later, after the meeting itself when that lies past the gap.
        info.trigger_instant = std::min(info.trigger_instant, info.meeting_instant - schedule.lead);
    }
    info.meeting_at = local_reading(info.meeting_instant, zone);
    info.trigger_at = local_reading(info.trigger_instant, zone);
    return info;
}

RingMeeting ring_meeting(const CalendarMeeting& meeting, const UtcOffsetAt& zone) {
    return {meeting.summary,       local_reading(Instant{meeting.start_instant}, zone),
            meeting.link,          meeting.uid,
            meeting.start_instant, !meeting.alarm_instants.empty()};
}

// Calls `visit` with each of calendar_triggers(meeting, schedule), in order, until it answers
// false; without alarms, with the lead time's trigger alone and nothing allocated.
template <typename Visit>
void for_each_trigger(const CalendarMeeting& meeting, const Schedule& schedule, Visit visit) {
    const Instant lead_trigger = calendar_trigger(meeting, schedule);
    bool lead_seen = false;
    std::optional<Instant> last;
    const auto offer = [&](Instant trigger) {
        if (last && trigger - *last < MIN_RING_SPACING) {
            return true;
        }
        last = trigger;
        return visit(trigger);
    };
    for (const std::chrono::sys_seconds alarm : meeting.alarm_instants) {
        if (!lead_seen && lead_trigger <= Instant{alarm}) {
            lead_seen = true;
            if (!offer(lead_trigger)) {
                return;
            }
        }
        if (!offer(Instant{alarm})) {
            return;
        }
    }
    if (!lead_seen) {
        (void)offer(lead_trigger);
    }
}

bool has_trigger_in_second(const CalendarMeeting& meeting, const Schedule& schedule, Instant trigger) {
    bool found = false;
    for_each_trigger(meeting, schedule, [&](Instant each) {
        found = second_of(each) == second_of(trigger);
        return !found && second_of(each) < second_of(trigger);
    });
    return found;
}

// The calendar meetings whose triggers fall in the second of `trigger`, in start order.
std::vector<RingMeeting> meetings_in_second(Instant trigger, const Schedule& schedule,
                                            const std::vector<CalendarMeeting>& meetings,
                                            const UtcOffsetAt& zone) {
    std::vector<RingMeeting> found;
    for (const CalendarMeeting& meeting : meetings) {
        if (has_trigger_in_second(meeting, schedule, trigger)) {
            found.push_back(ring_meeting(meeting, zone));
        }
    }
    return found;
}

// The daily pair, and a calendar trigger: the earlier (or the later, with `latest`) of the
// two, with both when they share a second.
std::optional<TriggerInfo> combine(const std::optional<TriggerInfo>& daily,
                                   const std::optional<Instant>& calendar, const Schedule& schedule,
                                   const std::vector<CalendarMeeting>& meetings, const UtcOffsetAt& zone,
                                   bool latest) {
    if (!calendar) {
        return daily;
    }
    std::vector<RingMeeting> named = meetings_in_second(*calendar, schedule, meetings, zone);
    if (daily && second_of(daily->trigger_instant) == second_of(*calendar)) {
        TriggerInfo both = *daily;
        both.calendar = std::move(named);
        return both;
    }
    const bool calendar_wins =
        !daily || (latest ? *calendar > daily->trigger_instant : *calendar < daily->trigger_instant);
    if (!calendar_wins) {
        return daily;
    }
    const Instant meeting_instant{named.front().start_instant};
    TriggerInfo info{
        named.front().start, local_reading(*calendar, zone), std::move(named), false, meeting_instant,
        *calendar,           zoned_key(*calendar, zone)};
    return info;
}

}  // namespace

Instant calendar_trigger(const CalendarMeeting& meeting, const Schedule& schedule) {
    return Instant{meeting.start_instant} - schedule.lead;
}

std::vector<Instant> calendar_triggers(const CalendarMeeting& meeting, const Schedule& schedule) {
    std::vector<Instant> triggers;
    for_each_trigger(meeting, schedule, [&](Instant trigger) {
        triggers.push_back(trigger);
        return true;
    });
    return triggers;
}

TriggerInfo next_daily_trigger(Instant now, const Schedule& schedule, const UtcOffsetAt& zone) {
    const LocalDateTime local_now = local_reading(now, zone);
    TriggerInfo info = located(next_trigger(local_now, schedule), schedule, zone);
    // A trigger in an hour a spring change skipped has a reading that passed while its
    // instant, read with the offset from before, is still ahead.
    const LocalDateTime before_skip = local_now.plus_microseconds(-LONGEST_SKIP_MICROS);
    const TriggerInfo nominal = next_trigger(before_skip, schedule);
    if (nominal.trigger_at > before_skip && nominal.trigger_at <= local_now) {
        TriggerInfo skipped = located(nominal, schedule, zone);
        if (skipped.trigger_instant > now) {
            return skipped;
        }
    }
    // In the second pass through a repeated hour the trigger rang at its first reading.
    const LocalDateTime nominal_trigger = next_trigger(local_now, schedule).trigger_at;
    if (nominal_trigger > local_now && info.trigger_instant <= now) {
        return located(next_trigger(nominal_trigger, schedule), schedule, zone);
    }
    return info;
}

std::optional<TriggerInfo> next_ring(Instant now, const Schedule& schedule,
                                     const std::vector<CalendarMeeting>& meetings, const UtcOffsetAt& zone) {
    std::optional<TriggerInfo> daily;
    if (schedule.daily) {
        daily = next_daily_trigger(now, schedule, zone);
    }
    std::optional<Instant> calendar;
    for (const CalendarMeeting& meeting : meetings) {
        for_each_trigger(meeting, schedule, [&](Instant trigger) {
            if (trigger <= now) {
                return true;
            }
            if (!calendar || trigger < *calendar) {
                calendar = trigger;
            }
            return false;
        });
    }
    if (daily && calendar && daily->trigger_instant <= now) {
        // A fixed trigger given as passed never rings; the calendar's ahead does.
        daily.reset();
    }
    return combine(daily, calendar, schedule, meetings, zone, false);
}

std::optional<TriggerInfo> last_ring_between(Instant after, Instant until, const Schedule& schedule,
                                             const std::vector<CalendarMeeting>& meetings,
                                             const UtcOffsetAt& zone) {
    std::optional<TriggerInfo> daily;
    if (schedule.daily) {
        const std::optional<TriggerInfo> found =
            last_trigger_between(local_reading(after, zone), local_reading(until, zone), schedule);
        if (found) {
            const TriggerInfo info = located(*found, schedule, zone);
            if (info.trigger_instant > after && info.trigger_instant <= until) {
                daily = info;
            }
        }
    }
    std::optional<Instant> calendar;
    for (const CalendarMeeting& meeting : meetings) {
        for_each_trigger(meeting, schedule, [&](Instant trigger) {
            if (trigger > until) {
                return false;
            }
            if (trigger > after && (!calendar || trigger > *calendar)) {
                calendar = trigger;
            }
            return true;
        });
    }
    return combine(daily, calendar, schedule, meetings, zone, true);
}

TriggerInfo late_calendar_ring(const std::vector<CalendarMeeting>& meetings, const Schedule& schedule,
                               const UtcOffsetAt& zone) {
    Instant latest = calendar_trigger(meetings.front(), schedule);
    std::vector<RingMeeting> named;
    for (const CalendarMeeting& meeting : meetings) {
        latest = std::max(latest, calendar_trigger(meeting, schedule));
        named.push_back(ring_meeting(meeting, zone));
    }
    const Instant meeting_instant{named.front().start_instant};
    return {
        named.front().start,    local_reading(latest, zone), std::move(named), false, meeting_instant, latest,
        zoned_key(latest, zone)};
}

}  // namespace varnolt
