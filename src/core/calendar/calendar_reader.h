#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar/calendar_meeting.h"

namespace varnolt {

// How much of a calendar is kept.
inline constexpr std::size_t MAX_CALENDAR_OCCURRENCES = 10'000;
inline constexpr std::size_t MAX_CALENDAR_BYTES = std::size_t{20} * 1024 * 1024;

// Finds a meeting link in free text (a location or a description), or nothing.
using LinkFinder = std::function<std::optional<std::string>(std::string_view)>;

struct CalendarReadOptions {
    // The calendar owner's addresses ("someone@example.com", with or without "mailto:"): an
    // event an ATTENDEE with one of them declined does not ring. Without any, the event's
    // ORGANIZER stands for the owner.
    std::vector<std::string> owner_addresses;
    // Looks for a link in LOCATION and DESCRIPTION; without it only the link properties count.
    LinkFinder find_link;
    std::size_t max_occurrences = MAX_CALENDAR_OCCURRENCES;
};

struct CalendarReading {
    // Sorted by start, then UID.
    std::vector<CalendarMeeting> meetings;
    // Whether the bounds left occurrences out: more than max_occurrences in the window, or
    // a rule that needs too many steps to reach it.
    bool truncated = false;
    // Whether an event was left out for repeating more often than every 5 minutes.
    bool repeats_too_often = false;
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
