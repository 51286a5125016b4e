#include "core/calendar/calendar_settings.h"

#include <algorithm>
#include <optional>

#include "core/error.h"

namespace varnolt {
namespace {

constexpr std::size_t MAX_ADDRESS_LENGTH = 320;

std::string kind_name(const SettingValue& value) {
    return value.is_string() ? "text" : value.type_name();
}

bool flag_of(const std::optional<SettingValue>& value, const char* key, bool absent) {
    if (!value) {
        return absent;
    }
    if (!value->is_boolean()) {
        throw Error(ErrorKind::invalid_value,
                    std::string(key) + " must be true or false, not " + kind_name(*value));
    }
    return value->get<bool>();
}

// An e-mail address as calendars write it, with or without "mailto:": one "@" with text on
// both sides, no blanks or control characters.
std::string owner_address_of(const SettingValue& value) {
    const auto refuse = [](const std::string& reason) {
        throw Error(ErrorKind::invalid_value, "calendar_address " + reason);
    };
    if (!value.is_string()) {
        refuse("must be an e-mail address as text, not " + kind_name(value));
    }
    const auto& text = value.get_ref<const std::string&>();
    const std::size_t at = text.find('@');
    const bool blank_or_control = std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
    if (text.size() > MAX_ADDRESS_LENGTH || blank_or_control || at == std::string::npos || at == 0 ||
        at + 1 == text.size() || text.find('@', at + 1) != std::string::npos) {
        refuse("must be an e-mail address such as \"name@example.com\"");
    }
    return text;
}

}  // namespace

CalendarSettings calendar_settings_of(const Settings& settings) {
    CalendarSettings result;
    if (settings.calendars) {
        result.sources = parse_calendars(*settings.calendars);
    }
    result.daily_meeting = flag_of(settings.daily_meeting, "daily_meeting", true);
    result.rings_only_with_link =
        flag_of(settings.calendar_rings_only_with_link, "calendar_rings_only_with_link", false);
    result.event_alarms = flag_of(settings.calendar_event_alarms, "calendar_event_alarms", false);
    if (settings.calendar_address) {
        result.owner_addresses.push_back(owner_address_of(*settings.calendar_address));
    }
    return result;
}

}  // namespace varnolt
