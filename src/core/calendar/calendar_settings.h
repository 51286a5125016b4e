#pragma once

#include <string>
#include <vector>

#include "core/calendar/calendar_address.h"
#include "core/config/settings.h"

namespace varnolt {

// The calendar keys of a settings record, checked.
struct CalendarSettings {
    // `calendars`: none when the key is absent.
    std::vector<CalendarAddress> sources;
    // `daily_meeting`: true when absent.
    bool daily_meeting = true;
    // `calendar_rings_only_with_link`: false when absent.
    bool rings_only_with_link = false;
    // `calendar_address`, the owner's address, when set.
    std::vector<std::string> owner_addresses;
    // `calendar_event_alarms`: false when absent; whether events' own alarms ring too.
    bool event_alarms = false;

    [[nodiscard]] bool has_calendars() const noexcept { return !sources.empty(); }
};

// Reads the five calendar keys. Throws Error(ErrorKind::invalid_value) with a message that
// begins with the key ("daily_meeting must be true or false, not text").
[[nodiscard]] CalendarSettings calendar_settings_of(const Settings& settings);

}  // namespace varnolt
