#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/scheduler/local_datetime.h"

namespace varnolt {

// How far ahead a calendar is read, and how much of it is kept.
inline constexpr int CALENDAR_WINDOW_DAYS = 8;
inline constexpr std::size_t MAX_CALENDAR_OCCURRENCES = 10'000;
inline constexpr std::size_t MAX_CALENDAR_BYTES = std::size_t{20} * 1024 * 1024;

// Instants from `begin` (included) to `end` (excluded).
struct TimeWindow {
    std::chrono::sys_seconds begin;
    std::chrono::sys_seconds end;
};

// From `now` to the same moment CALENDAR_WINDOW_DAYS later.
[[nodiscard]] TimeWindow calendar_window(std::chrono::sys_seconds now);

// Finds a meeting link in free text (a location or a description), or nothing.
using LinkFinder = std::function<std::optional<std::string>(std::string_view)>;

struct CalendarReadOptions {
    // The calendar owner's addresses ("someone@example.com", with or without "mailto:")
    // besides each event's ORGANIZER: an ATTENDEE with one of them that declined does not ring.
    std::vector<std::string> owner_addresses;
    // Looks for a link in LOCATION and DESCRIPTION; without it only the link properties count.
    LinkFinder find_link;
    std::size_t max_occurrences = MAX_CALENDAR_OCCURRENCES;
};

// One occurrence of an event that rings.
struct CalendarMeeting {
    std::string summary;
    // The start on the local clock, and the same moment as an instant.
    LocalDateTime start;
    std::chrono::sys_seconds start_instant;
    // The event's UID, and for an occurrence of a series its original start in UTC
    // ("20261221T083000Z"); empty for an event that does not repeat. The two together name
    // one occurrence for good, however it is moved.
    std::string uid;
    std::string recurrence_id;
    std::optional<std::string> link;

    friend bool operator==(const CalendarMeeting&, const CalendarMeeting&) = default;
};

struct CalendarReading {
    // Sorted by start, then UID.
    std::vector<CalendarMeeting> meetings;
    // Whether the bounds left occurrences out: more than max_occurrences in the window, or
    // a rule that needs too many steps to reach it.
    bool truncated = false;
};

// The meetings of an iCalendar text that start within `window` and ring: timed events not
// cancelled, not marked free and not declined by the owner, with their rules, added and
// excluded dates and moved or cancelled occurrences. Throws Error(ErrorKind::calendar) with a
// message that says what is wrong ("not an iCalendar file", ...) when the text is no
// calendar, is cut short or is larger than MAX_CALENDAR_BYTES; a single unreadable event is
// left out.
[[nodiscard]] CalendarReading read_calendar(std::string_view text, const TimeWindow& window,
                                            const CalendarReadOptions& options = {});

}  // namespace varnolt
