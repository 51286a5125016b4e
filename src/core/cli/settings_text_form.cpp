#include "core/cli/settings_text_form.h"

#include <array>
#include <cstdio>

#include "core/calendar/calendar_address.h"

namespace varnolt {
namespace {

// "\x" and two lowercase hexadecimal digits.
std::string hex_escape(unsigned char byte) {
    std::array<char, 5> escape{};
    std::snprintf(escape.data(), escape.size(), "\\x%02x", byte);
    return escape.data();
}

// A text value quoted the way the record's text form shows it: single quotes, or double
// quotes when the text holds a single quote and no double quote; backslash escapes for the
// backslash, the quote and control characters.
std::string quoted_text(const std::string& text) {
    const bool has_single = text.find('\'') != std::string::npos;
    const bool has_double = text.find('"') != std::string::npos;
    const char quote = (has_single && !has_double) ? '"' : '\'';
    std::string result(1, quote);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        // The C1 controls U+0080..U+009F are two bytes in UTF-8 (C2 80..C2 9F); they are
        // shown as \x80..\x9f like the other control characters.
        if (byte == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                result += hex_escape(next);
                ++i;
                continue;
            }
        }
        if (c == '\\' || c == quote) {
            result += '\\';
            result += c;
        } else if (c == '\n') {
            result += "\\n";
        } else if (c == '\r') {
            result += "\\r";
        } else if (c == '\t') {
            result += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            result += hex_escape(byte);
        } else {
            result += c;
        }
    }
    result += quote;
    return result;
}

std::string value_text(const SettingValue& value) {
    switch (value.type()) {
        case SettingValue::value_t::string:
            return quoted_text(value.get_ref<const std::string&>());
        case SettingValue::value_t::boolean:
            return value.get<bool>() ? "True" : "False";
        case SettingValue::value_t::null:
            return "None";
        default:
            // Numbers print as the settings file writes them: whole numbers in decimal, a
            // fraction in its shortest round-trip form with a point ("58.5", "58.0").
            // Arrays and objects show as compact JSON.
            return value.dump(-1, ' ', false, SettingValue::error_handler_t::replace);
    }
}

// A list of values in brackets, its elements shown as the fields are and separated by a
// comma and a blank: ['mon', 'fri']. Anything but an array shows as a field's value does.
std::string list_text(const SettingValue& value) {
    if (!value.is_array()) {
        return value_text(value);
    }
    std::string text = "[";
    for (const SettingValue& element : value) {
        if (text.size() > 1) {
            text += ", ";
        }
        text += value_text(element);
    }
    return text + "]";
}

// A calendar element as it may be shown: masked_source's form (an address cut to its
// scheme and host, which hold no secret); other JSON kinds as they are.
SettingValue shown_calendar(const SettingValue& element) {
    if (!element.is_string()) {
        return element;
    }
    return masked_source(element.get_ref<const std::string&>());
}

// The calendars with each address masked; a single text (not a list) is masked alike.
std::string calendars_text(const SettingValue& value) {
    if (!value.is_array()) {
        return value_text(shown_calendar(value));
    }
    SettingValue shown = SettingValue::array();
    for (const SettingValue& element : value) {
        shown.push_back(shown_calendar(element));
    }
    return list_text(shown);
}

}  // namespace

std::string settings_text_form(const Settings& settings) {
    std::string text = "Settings(meeting_time=" + value_text(settings.meeting_time) +
                       ", offset_seconds=" + value_text(settings.offset_seconds) +
                       ", launch_on_login=" + value_text(settings.launch_on_login) +
                       ", verbose=" + value_text(settings.verbose);
    // Only a file that names the days shows them; without the key the line stays as it was.
    if (settings.weekdays) {
        text += ", weekdays=" + list_text(*settings.weekdays);
    }
    if (settings.meeting_link) {
        text += ", meeting_link=" + value_text(*settings.meeting_link);
    }
    if (settings.join_automatically) {
        text += ", join_automatically=" + value_text(*settings.join_automatically);
    }
    if (settings.calendars) {
        text += ", calendars=" + calendars_text(*settings.calendars);
    }
    if (settings.daily_meeting) {
        text += ", daily_meeting=" + value_text(*settings.daily_meeting);
    }
    if (settings.calendar_rings_only_with_link) {
        text += ", calendar_rings_only_with_link=" + value_text(*settings.calendar_rings_only_with_link);
    }
    if (settings.calendar_address) {
        text += ", calendar_address=" + value_text(*settings.calendar_address);
    }
    if (settings.calendar_event_alarms) {
        text += ", calendar_event_alarms=" + value_text(*settings.calendar_event_alarms);
    }
    if (settings.reminder_window) {
        text += ", reminder_window=" + value_text(*settings.reminder_window);
    }
    if (settings.repeat_ring) {
        text += ", repeat_ring=" + value_text(*settings.repeat_ring);
    }
    if (settings.ring_command) {
        text += ", ring_command=" + list_text(*settings.ring_command);
    }
    if (settings.pause_media_at_ring) {
        text += ", pause_media_at_ring=" + value_text(*settings.pause_media_at_ring);
    }
    return text + ")";
}

}  // namespace varnolt
