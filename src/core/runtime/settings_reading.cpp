#include "core/runtime/settings_reading.h"

#include "core/calendar/calendar_settings.h"
#include "core/config/ring_hooks.h"
#include "core/config/ring_options.h"
#include "core/meeting/meeting_link.h"

namespace varnolt {

Schedule schedule_from_settings(const Settings& settings) {
    Schedule schedule = parse_schedule(settings.meeting_time, settings.offset_seconds);
    if (settings.weekdays) {
        schedule.days = parse_weekdays(*settings.weekdays);
    }
    // The link is no part of the trigger, but a bad one fails here as a bad time does.
    (void)meeting_link_of(settings);
    (void)join_automatically_of(settings);
    (void)ring_options_of(settings);
    (void)ring_hooks_of(settings);
    schedule.daily = calendar_settings_of(settings).daily_meeting;
    return schedule;
}

}  // namespace varnolt
