#pragma once

#include "core/config/settings.h"
#include "core/scheduler/local_datetime.h"

namespace varnolt {

struct TriggerInfo {
    LocalDateTime meeting_at;
    LocalDateTime trigger_at;
};

// The next meeting and its trigger, `offset_seconds` before it, seen from `now`.
// `meeting_time` must be "HH:MM" text with hour 0-23 and minute 0-59; `offset_seconds`
// a number (a fraction is rounded to the nearest microsecond). Values of other JSON kinds,
// as a hand-edited file may hold, throw Error("ValueError"); leaving the calendar range
// throws Error("RangeError").
[[nodiscard]] TriggerInfo next_trigger(const LocalDateTime& now, const SettingValue& meeting_time,
                                       const SettingValue& offset_seconds);

}  // namespace varnolt
