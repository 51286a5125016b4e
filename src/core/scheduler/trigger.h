#pragma once

#include <nlohmann/json_fwd.hpp>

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

// Kept for the tray until it moves to next_trigger(now, parse_schedule(...)).
// As next_trigger(now, parse_schedule(meeting_time, offset_seconds)).
[[nodiscard]] TriggerInfo next_trigger(const LocalDateTime& now, const nlohmann::ordered_json& meeting_time,
                                       const nlohmann::ordered_json& offset_seconds);

}  // namespace varnolt
