#include "core/config/settings.h"

#include "core/calendar/calendar_settings.h"
#include "core/meeting/meeting_link.h"

namespace varnolt {

bool flag_is_set(const SettingValue& value) noexcept {
    return value.is_boolean() && value.get<bool>();
}

Schedule schedule_from_settings(const Settings& settings) {
    Schedule schedule = parse_schedule(settings.meeting_time, settings.offset_seconds);
    if (settings.weekdays) {
        schedule.days = parse_weekdays(*settings.weekdays);
    }
    // The link is no part of the trigger, but a bad one fails here as a bad time does.
    (void)meeting_link_of(settings);
    (void)join_automatically_of(settings);
    schedule.daily = calendar_settings_of(settings).daily_meeting;
    return schedule;
}

}  // namespace varnolt
