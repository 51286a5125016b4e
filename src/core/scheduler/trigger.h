#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/scheduler/local_datetime.h"
#include "core/scheduler/schedule.h"
#include "core/scheduler/wall_time.h"

namespace varnolt {

// A calendar meeting a ring is for.
struct RingMeeting {
    std::string summary;
    // The start's local reading, in the zone in force when the ring was computed.
    LocalDateTime start;
    std::optional<std::string> link;
    // The event's UID and the start as an instant.
    std::string uid = {};
    std::chrono::sys_seconds start_instant = {};
    // Whether the meeting rings at alarms of its own too, so that one start rings more than once.
    bool has_own_alarms = false;

    friend bool operator==(const RingMeeting&, const RingMeeting&) = default;
};

// A trigger and the meeting it is for. The local readings are what the status line, the
// tray and the notification show; the instants are what the scheduler waits for.
struct TriggerInfo {
    LocalDateTime meeting_at;
    LocalDateTime trigger_at;
    // The calendar meetings whose triggers fall in this trigger's second, in start order;
    // empty for the fixed daily meeting alone.
    std::vector<RingMeeting> calendar = {};
    // Whether the fixed daily meeting is one of the meetings.
    bool daily = true;
    // The same two moments on the time line; next_trigger alone, which knows no zone,
    // leaves them at zero.
    Instant meeting_instant = {};
    Instant trigger_instant = {};
    // What names this trigger among those rung (SchedulerLoop's key): the local key form of
    // the fixed meeting's trigger, or a calendar trigger's local reading with its offset.
    std::string key = {};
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
