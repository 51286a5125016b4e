#pragma once

#include <string>

#include "core/config/settings.h"

namespace varnolt {

// "Settings(meeting_time='13:00', offset_seconds=58, launch_on_login=False, verbose=False)",
// with ", weekdays=['mon', 'fri']", ", meeting_link='https://…'" and
// ", join_automatically=True" before the ")" for each of them the record holds; then the
// calendar keys, each address among the calendars shown by its scheme and host only, and
// then ", reminder_window=True" and ", repeat_ring=True", and last
// ", ring_command=['logger', 'Meeting']" and ", pause_media_at_ring=True" when the record
// holds them.
[[nodiscard]] std::string settings_text_form(const Settings& settings);

}  // namespace varnolt
