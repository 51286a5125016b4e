// Turns a settings record into what the program runs on. The settings themselves stay a
// plain record; this is where every key of it is read together.
#pragma once

#include "core/config/settings.h"
#include "core/scheduler/schedule.h"

namespace varnolt {

// The schedule of a settings record: parse_schedule of its meeting time and lead time, and
// the days its `weekdays` names (parse_weekdays; every day when the key is absent). Every
// fault of the three values throws as those two do, and so does a bad `meeting_link` or
// `join_automatically` (meeting_link_of, join_automatically_of), a bad calendar key
// (calendar_settings_of), a bad `reminder_window` or `repeat_ring` (ring_options_of) or a bad
// `ring_command` or `pause_media_at_ring` (ring_hooks_of). The one way callers turn settings
// into a schedule.
[[nodiscard]] Schedule schedule_from_settings(const Settings& settings);

}  // namespace varnolt
