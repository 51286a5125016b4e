#pragma once

#include <nlohmann/json.hpp>

#include <optional>

namespace varnolt {

// A settings value as it came from the file: a hand-edited file may hold any JSON kind
// in any key, and such a value is carried unchanged and written back as it was.
using SettingValue = nlohmann::ordered_json;

// The user's four settings, in file order, and the optional keys after them. A plain
// record that checks nothing itself.
struct Settings {
    SettingValue meeting_time = "13:00";
    SettingValue offset_seconds = 58;
    SettingValue launch_on_login = false;
    SettingValue verbose = false;
    // The days of the week the meeting takes place, as the file holds them; absent (the key
    // is not in the file) means every day. Written back only when present.
    std::optional<SettingValue> weekdays = std::nullopt;
    // The meeting's link and whether the ring opens it, after the days; absent unless set.
    std::optional<SettingValue> meeting_link = std::nullopt;
    std::optional<SettingValue> join_automatically = std::nullopt;
    // The calendars read beside the fixed meeting, and how their meetings ring; absent unless set.
    std::optional<SettingValue> calendars = std::nullopt;
    std::optional<SettingValue> daily_meeting = std::nullopt;
    std::optional<SettingValue> calendar_rings_only_with_link = std::nullopt;
    std::optional<SettingValue> calendar_address = std::nullopt;
    std::optional<SettingValue> calendar_event_alarms = std::nullopt;
    // How hard a ring asks to be answered: a window over every other one, and the ring played
    // again until it is answered; absent unless set.
    std::optional<SettingValue> reminder_window = std::nullopt;
    std::optional<SettingValue> repeat_ring = std::nullopt;
    // What else happens at a ring: a program of the user's started, playing media paused;
    // absent unless set.
    std::optional<SettingValue> ring_command = std::nullopt;
    std::optional<SettingValue> pause_media_at_ring = std::nullopt;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// Where a flag setting is read, only the JSON literal true counts as set.
[[nodiscard]] bool flag_is_set(const SettingValue& value) noexcept;

}  // namespace varnolt
