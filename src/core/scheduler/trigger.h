#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/scheduler/local_datetime.h"
#include "core/scheduler/schedule.h"

namespace varnolt {

// A calendar meeting a ring is for.
struct RingMeeting {
    std::string summary;
    LocalDateTime start;
    std::optional<std::string> link;

    friend bool operator==(const RingMeeting&, const RingMeeting&) = default;
};

struct TriggerInfo {
    LocalDateTime meeting_at;
    LocalDateTime trigger_at;
    // The calendar meetings whose triggers fall in this trigger's second, in start order;
    // empty for the fixed daily meeting alone.
    std::vector<RingMeeting> calendar = {};
    // Whether the fixed daily meeting is one of the meetings.
    bool daily = true;
};

// The next meeting of `schedule` and its trigger, the lead time before it, seen from `now`:
// today's pair while its trigger is ahead, else the next day's (once only, so a lead time of
// a day or more may leave that trigger in the past too). When the schedule leaves out some
// days of the week, that pair moves on a day at a time until its meeting's date is one of
// the days; the trigger follows its meeting, even onto a day left out (a schedule with no
// days, which no reading of settings gives, counts as every day). Leaving the calendar range
// throws Error(ErrorKind::out_of_range).
[[nodiscard]] TriggerInfo next_trigger(const LocalDateTime& now, const Schedule& schedule);

// The latest trigger of `schedule` after `after` and at or before `until` that a loop
// running all that time would have rung: one that next_trigger gives as still ahead at some
// moment in between. Triggers that next_trigger only ever gives as passed already (a lead
// time of two days or more) are never among them. Empty when there is none; the time it
// takes grows with the days between the two moments.
[[nodiscard]] std::optional<TriggerInfo> last_trigger_between(const LocalDateTime& after,
                                                              const LocalDateTime& until,
                                                              const Schedule& schedule);

}  // namespace varnolt
