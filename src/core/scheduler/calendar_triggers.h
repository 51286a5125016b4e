#pragma once

#include <optional>
#include <vector>

#include "core/calendar/calendar_meeting.h"
#include "core/scheduler/schedule.h"
#include "core/scheduler/trigger.h"

namespace varnolt {

// The trigger of a calendar meeting: the schedule's lead time before its start.
[[nodiscard]] LocalDateTime calendar_trigger(const CalendarMeeting& meeting, const Schedule& schedule);

// The next trigger of all meetings seen from `now`: the fixed meeting's (next_trigger, when
// schedule.daily) and the calendar meetings' (`meetings`, sorted by start) that lie ahead.
// The earliest wins; every meeting whose trigger falls in its second rings with it, named
// in `calendar`. A fixed meeting's trigger already past when computed is given only when
// no calendar trigger lies ahead, as next_trigger gives it. Empty when nothing rings.
[[nodiscard]] std::optional<TriggerInfo> next_ring(const LocalDateTime& now, const Schedule& schedule,
                                                   const std::vector<CalendarMeeting>& meetings);

// The latest trigger after `after` and at or before `until` of the same meetings, with
// every meeting of its second: last_trigger_between for the fixed meeting, and the
// calendar triggers in that stretch. Empty when there is none.
[[nodiscard]] std::optional<TriggerInfo> last_ring_between(const LocalDateTime& after,
                                                           const LocalDateTime& until,
                                                           const Schedule& schedule,
                                                           const std::vector<CalendarMeeting>& meetings);

}  // namespace varnolt
