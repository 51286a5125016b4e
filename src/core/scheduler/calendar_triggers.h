#pragma once

#include <optional>
#include <vector>

#include "core/calendar/calendar_meeting.h"
#include "core/scheduler/schedule.h"
#include "core/scheduler/trigger.h"
#include "core/scheduler/wall_time.h"

namespace varnolt {

// Two rings of one meeting closer than this ring once, at the earlier.
inline constexpr std::chrono::seconds MIN_RING_SPACING{60};

// The trigger of a calendar meeting for its lead time: the schedule's lead time before its
// start instant.
[[nodiscard]] Instant calendar_trigger(const CalendarMeeting& meeting, const Schedule& schedule);

// Every trigger of a calendar meeting, in order: calendar_trigger and each of its alarm
// instants, where one less than MIN_RING_SPACING after the trigger before it is left out.
[[nodiscard]] std::vector<Instant> calendar_triggers(const CalendarMeeting& meeting,
                                                     const Schedule& schedule);

// The fixed meeting's next trigger seen from `now` in the zone `zone`: next_trigger of the
// local reading of `now`, with its instants. A local time the clock skips is read as
// resolve_wall_time reads it, but a trigger never comes later than the lead time before
// its meeting's instant; a trigger in a repeated hour rings at the first of its two
// readings, and once it has passed, the next day's trigger follows. Its key is the key
// form of next_trigger's local trigger.
[[nodiscard]] TriggerInfo next_daily_trigger(Instant now, const Schedule& schedule, const UtcOffsetAt& zone);

// The next trigger of all meetings seen from `now`: the fixed meeting's (next_daily_trigger,
// when schedule.daily) and the calendar meetings' (`meetings`, sorted by start) that lie
// ahead (each of calendar_triggers). The earliest wins; every meeting whose trigger falls in its second rings
// with it, named in `calendar`. A fixed meeting's trigger already past when computed is given only when no
// calendar trigger lies ahead, as next_trigger gives it. Empty when nothing rings. The local readings are
// those of `zone` now; a trigger of calendar meetings alone has a key of its local reading and offset
// ("2025-10-26T02:29:02+01:00"), which names it even in an hour the clock repeats.
[[nodiscard]] std::optional<TriggerInfo> next_ring(Instant now, const Schedule& schedule,
                                                   const std::vector<CalendarMeeting>& meetings,
                                                   const UtcOffsetAt& zone = system_utc_offset);

// The latest trigger after `after` and at or before `until` of the same meetings, with
// every meeting of its second: last_trigger_between for the fixed meeting, on the local
// readings of both ends in `zone`, and the calendar triggers (calendar_triggers) in that stretch. Empty when
// there is none.
[[nodiscard]] std::optional<TriggerInfo> last_ring_between(Instant after, Instant until,
                                                           const Schedule& schedule,
                                                           const std::vector<CalendarMeeting>& meetings,
                                                           const UtcOffsetAt& zone = system_utc_offset);

// A late ring for `meetings` (not empty, sorted by start), whose triggers have passed: for
// the earliest meeting, at the latest of their triggers, naming them all.
[[nodiscard]] TriggerInfo late_calendar_ring(const std::vector<CalendarMeeting>& meetings,
                                             const Schedule& schedule,
                                             const UtcOffsetAt& zone = system_utc_offset);

}  // namespace varnolt
