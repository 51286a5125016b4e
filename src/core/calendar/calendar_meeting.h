// What the rest of the program sees of a calendar: its meetings and the stretch of time
// they are read for. No libical here.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace varnolt {

// How far ahead a calendar is read.
inline constexpr int CALENDAR_WINDOW_DAYS = 8;

// Instants from `begin` (included) to `end` (excluded).
struct TimeWindow {
    std::chrono::sys_seconds begin;
    std::chrono::sys_seconds end;
};

// From `now` to the same moment CALENDAR_WINDOW_DAYS later.
[[nodiscard]] inline TimeWindow calendar_window(std::chrono::sys_seconds now) {
    return {now, now + std::chrono::days{CALENDAR_WINDOW_DAYS}};
}

// One occurrence of an event that rings.
struct CalendarMeeting {
    std::string summary;
    // The start as an instant; its local reading is the zone's in force when it is shown.
    std::chrono::sys_seconds start_instant;
    // The event's UID, and for an occurrence of a series its original start in UTC
    // ("20261221T083000Z"); empty for an event that does not repeat. The two together name
    // one occurrence for good, however it is moved.
    std::string uid;
    std::string recurrence_id;
    std::optional<std::string> link;
    // The end as an instant (DTEND, or DTSTART and DURATION); the start for an event with neither.
    std::chrono::sys_seconds end_instant = {};
    // The instants of the event's own alarms (VALARM) for this occurrence, sorted; empty
    // unless the reader was asked for them.
    std::vector<std::chrono::sys_seconds> alarm_instants = {};

    friend bool operator==(const CalendarMeeting&, const CalendarMeeting&) = default;
};

}  // namespace varnolt
