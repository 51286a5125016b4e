#include "core/config/settings_file.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace varnolt {
namespace {

constexpr ErrorKind ERROR_KIND = ErrorKind::settings;
constexpr std::string_view UTF8_BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// The record's fields with their keys, in file order.
struct SettingField {
    std::string_view key;
    SettingValue Settings::*member;
};

constexpr std::array<SettingField, 4> SETTING_FIELDS{{
    {"meeting_time", &Settings::meeting_time},
    {"offset_seconds", &Settings::offset_seconds},
    {"launch_on_login", &Settings::launch_on_login},
    {"verbose", &Settings::verbose},
}};

// The optional keys after the four, in file order: each written only when the record holds it.
struct OptionalSettingField {
    std::string_view key;
    std::optional<SettingValue> Settings::*member;
};

constexpr std::array<OptionalSettingField, 12> OPTIONAL_SETTING_FIELDS{{
    {"weekdays", &Settings::weekdays},
    {"meeting_link", &Settings::meeting_link},
    {"join_automatically", &Settings::join_automatically},
    {"calendars", &Settings::calendars},
    {"daily_meeting", &Settings::daily_meeting},
    {"calendar_rings_only_with_link", &Settings::calendar_rings_only_with_link},
    {"calendar_address", &Settings::calendar_address},
    {"calendar_event_alarms", &Settings::calendar_event_alarms},
    {"reminder_window", &Settings::reminder_window},
    {"repeat_ring", &Settings::repeat_ring},
    {"ring_command", &Settings::ring_command},
    {"pause_media_at_ring", &Settings::pause_media_at_ring},
}};

constexpr const char* KNOWN_KEYS =
    "meeting_time, offset_seconds, launch_on_login, verbose, weekdays, meeting_link, join_automatically, "
    "calendars, daily_meeting, calendar_rings_only_with_link, calendar_address, calendar_event_alarms, "
    "reminder_window, repeat_ring, ring_command and pause_media_at_ring";

// Whether `value` holds arrays or objects nested more than `limit` levels deep. Walks the
// value with an explicit stack: copying, writing or comparing such a value recurses once
// per level, so the check itself must not.
bool nested_deeper_than(const SettingValue& value, int limit) {
    std::vector<std::pair<const SettingValue*, int>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [current, depth] = pending.back();
        pending.pop_back();
        if (!current->is_structured()) {
            continue;
        }
        if (depth + 1 > limit) {
            return true;
        }
        for (const auto& child : *current) {
            pending.emplace_back(&child, depth + 1);
        }
    }
    return false;
}

// nlohmann's messages begin with "[json.exception.<name>.<id>] "; the rest reads well alone.
std::string reader_message(const nlohmann::ordered_json::exception& failure) {
    std::string_view text = failure.what();
    if (text.starts_with("[json.exception.")) {
        if (const auto end = text.find("] "); end != std::string_view::npos) {
            text.remove_prefix(end + 2);
        }
    }
    return std::string(text);
}

std::string quoted_key(const std::string& key) {
    // Keys come from the parser, so they are valid UTF-8 and dump cannot fail.
    return SettingValue(key).dump(-1, ' ', true);
}

std::string kind_with_article(const SettingValue& value) {
    switch (value.type()) {
        case SettingValue::value_t::array:
            return "an array";
        case SettingValue::value_t::string:
            return "a string";
        case SettingValue::value_t::null:
            return "null";
        case SettingValue::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        default:
            return "a number";
    }
}

SettingValue* field_for_key(Settings& settings, std::string_view key) {
    for (const auto& field : SETTING_FIELDS) {
        if (field.key == key) {
            return &(settings.*field.member);
        }
    }
    for (const auto& field : OPTIONAL_SETTING_FIELDS) {
        if (field.key == key) {
            return &(settings.*field.member).emplace();
        }
    }
    return nullptr;
}

void check_writable_depth(std::string_view key, const SettingValue& value) {
    if (nested_deeper_than(value, MAX_SETTING_DEPTH)) {
        throw Error(ERROR_KIND, "cannot write the setting " + std::string(key) +
                                    ": its value is nested more than " + std::to_string(MAX_SETTING_DEPTH) +
                                    " levels deep");
    }
}

}  // namespace

Settings parse_settings_text(std::string_view text, const std::string& source_name) {
    // The reader would skip a byte-order mark silently; the file is meant to be plain JSON.
    if (text.starts_with(UTF8_BYTE_ORDER_MARK)) {
        throw Error(ERROR_KIND, source_name +
                                    ": the file begins with a UTF-8 byte-order mark; save it "
                                    "without one");
    }

    // The reader takes a NUL byte for the end of the input and would ignore what follows;
    // JSON text never holds one, so it is reported where it stands.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        const std::string_view before = text.substr(0, nul);
        const auto line_start = before.rfind('\n');
        const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        const std::size_t column = nul - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
        throw Error(ERROR_KIND, source_name + ": parse error at line " + std::to_string(line) + ", column " +
                                    std::to_string(column) + ": a NUL byte is not allowed in JSON text");
    }

    // The reader's words for an empty input differ between its versions; this one stays.
    if (text.empty()) {
        throw Error(ERROR_KIND, source_name +
                                    ": parse error at line 1, column 1: the file is empty; write the "
                                    "settings as a JSON object, or delete the file for the defaults");
    }

    SettingValue parsed;
    try {
        parsed = SettingValue::parse(text.begin(), text.end());
    } catch (const nlohmann::ordered_json::exception& failure) {
        throw Error(ERROR_KIND, source_name + ": " + reader_message(failure));
    }
    if (!parsed.is_object()) {
        throw Error(ERROR_KIND,
                    source_name + ": the settings must be a JSON object, not " + kind_with_article(parsed));
    }

    // A key given twice was already reduced to its last value by the reader.
    Settings settings;
    for (auto& [key, value] : parsed.get_ref<SettingValue::object_t&>()) {
        SettingValue* field = field_for_key(settings, key);
        if (field == nullptr) {
            throw Error(ERROR_KIND, source_name + ": unknown setting " + quoted_key(key) +
                                        " (the settings are " + KNOWN_KEYS + ")");
        }
        if (nested_deeper_than(value, MAX_SETTING_DEPTH)) {
            throw Error(ERROR_KIND, source_name + ": the value of " + quoted_key(key) +
                                        " is nested more than " + std::to_string(MAX_SETTING_DEPTH) +
                                        " levels deep");
        }
        *field = std::move(value);
    }
    return settings;
}

std::string format_settings_text(const Settings& settings) {
    SettingValue document = SettingValue::object();
    for (const auto& field : SETTING_FIELDS) {
        const SettingValue& value = settings.*field.member;
        check_writable_depth(field.key, value);
        document[std::string(field.key)] = value;
    }
    for (const auto& field : OPTIONAL_SETTING_FIELDS) {
        if (const std::optional<SettingValue>& value = settings.*field.member) {
            check_writable_depth(field.key, *value);
            document[std::string(field.key)] = *value;
        }
    }
    try {
        return document.dump(2, ' ', true) + "\n";
    } catch (const nlohmann::ordered_json::exception& failure) {
        // Only text that is not valid UTF-8 can fail here.
        throw Error(ERROR_KIND, "cannot write the settings: " + reader_message(failure));
    }
}

}  // namespace varnolt
