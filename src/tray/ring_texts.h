// The words a ring shows, in its notification and in its reminder window alike: the
// meetings' names, their start and how soon they begin.
#pragma once

#include <QString>

#include "core/scheduler/trigger.h"

namespace varnolt::tray {

// "Standup", "Standup and Review", "Standup, Review and Meeting": the meetings a ring is for,
// the fixed one as "Meeting"; each calendar title on one line and cut to 80 characters.
[[nodiscard]] QString ring_meeting_names(const TriggerInfo& due);

// "13:00", "07:05".
[[nodiscard]] QString clock_time_text(const LocalDateTime& at);

// How soon the meeting at `meeting_at` begins, seen from `now`: "It begins in 58 seconds.",
// "It begins in 2 minutes.", "It begins now." within a second either way, "It began 3
// minutes ago.". Whole seconds below two minutes, whole minutes from there, rounded down.
[[nodiscard]] QString begins_text(const LocalDateTime& meeting_at, const LocalDateTime& now);

}  // namespace varnolt::tray
