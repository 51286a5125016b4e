#pragma once

#include "core/scheduler/local_datetime.h"
#include "core/scheduler/schedule.h"

namespace varnolt {

struct TriggerInfo {
    LocalDateTime meeting_at;
    LocalDateTime trigger_at;
};

// The next meeting of `schedule` and its trigger, the lead time before it, seen from `now`:
// today's pair while its trigger is ahead, else the next day's (once only, so a lead time of
// a day or more may leave that trigger in the past too). Leaving the calendar range throws
// Error("RangeError").
[[nodiscard]] TriggerInfo next_trigger(const LocalDateTime& now, const Schedule& schedule);

}  // namespace varnolt
