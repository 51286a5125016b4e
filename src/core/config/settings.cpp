#include "core/config/settings.h"

namespace varnolt {

bool flag_is_set(const SettingValue& value) noexcept {
    return value.is_boolean() && value.get<bool>();
}

Schedule schedule_from_settings(const Settings& settings) {
    Schedule schedule = parse_schedule(settings.meeting_time, settings.offset_seconds);
    if (settings.weekdays) {
        schedule.days = parse_weekdays(*settings.weekdays);
    }
    return schedule;
}

}  // namespace varnolt
