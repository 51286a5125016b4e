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
// a day or more may leave that trigger in the past too). When the schedule leaves out some
// days of the week, that pair moves on a day at a time until its meeting's date is one of
// the days; the trigger follows its meeting, even onto a day left out (a schedule with no
// days, which no reading of settings gives, counts as every day). Leaving the calendar range
// throws Error("RangeError").
[[nodiscard]] TriggerInfo next_trigger(const LocalDateTime& now, const Schedule& schedule);

}  // namespace varnolt
