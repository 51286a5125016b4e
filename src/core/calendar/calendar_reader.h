#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar/calendar_meeting.h"
#include "core/calendar/content_lines.h"
#include "core/error.h"

namespace varnolt {

// How much of a calendar is kept.
inline constexpr std::size_t MAX_CALENDAR_OCCURRENCES = 10'000;
inline constexpr std::size_t MAX_CALENDAR_BYTES = std::size_t{20} * 1024 * 1024;
// How many rings of its own alarms (VALARM) one event may have, their repeats counted.
inline constexpr std::size_t MAX_EVENT_ALARM_RINGS = 50;
// How many time zones (VTIMEZONE) a calendar may define; real ones define a few.
inline constexpr std::size_t MAX_CALENDAR_TIME_ZONES = 100;
// How many content lines one event or time zone may have: a thousand attendees is a large
// meeting, and libical holds a component's lines at about 400 bytes each.
inline constexpr std::size_t MAX_COMPONENT_LINES = 50'000;
// How long the expansion of a calendar's own time zones may take in all: a real zone takes
// about a millisecond.
inline constexpr std::chrono::milliseconds MAX_TIME_ZONE_EXPANSION{500};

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
    // Reads each event's alarms (VALARM) into its meetings' alarm_instants: those that show
    // or sound (ACTION DISPLAY or AUDIO), with their repeats. Without it alarms are not read.
    bool event_alarms = false;
    // Asked between the calendar's components and between the long steps of one (a zone's
    // expansion, the reader's passes over the text); when it answers true, read_calendar
    // throws CalendarReadStopped at once. Without it a read runs to its end. It is called on
    // the reading thread, so it must be cheap and safe to call from there (an atomic flag's
    // load, say).
    std::function<bool()> stop_requested;
};

// What read_calendar throws when options.stop_requested answered true. A calendar error
// ("reading was stopped"), so a caller that treats it as any failed read keeps the last good
// copy.
class CalendarReadStopped final : public Error {
public:
    CalendarReadStopped();
};

// Throws CalendarReadStopped when options.stop_requested is given and answers true; for the
// steps of a read that may take long.
void stop_if_requested(const CalendarReadOptions& options);

struct CalendarReading {
    // Sorted by start, then UID.
    std::vector<CalendarMeeting> meetings;
    // Whether the bounds left occurrences out: more than max_occurrences in the window, or
    // a rule that needs too many steps to reach it.
    bool truncated = false;
    // Events left out because their text holds a NUL byte or is not UTF-8.
    std::size_t unreadable_events = 0;
    // Whether an event was left out for repeating more often than every 5 minutes.
    bool repeats_too_often = false;
};

// The meetings of an iCalendar text that start within `window` and ring: timed events not
// cancelled, not marked free and not declined by the owner, with their rules, added and
// excluded dates and moved or cancelled occurrences. Throws Error(ErrorKind::calendar) with a
// message that says what is wrong ("not an iCalendar file", ...) when the text is no
// calendar, is cut short, is larger than MAX_CALENDAR_BYTES, nests its components more than
// MAX_COMPONENT_DEPTH deep or has more than MAX_CALENDAR_TIME_ZONES time zones, or when its
// own time zones take longer than MAX_TIME_ZONE_EXPANSION to expand; a single unreadable
// event is left out, and so is an event of more than MAX_COMPONENT_LINES lines. A line that
// libical would take too long on (longer than MAX_PHYSICAL_LINE_BYTES, or with more than
// MAX_LINE_PARAMETERS parameters) is left out of its event. In a calendar's own time zone
// (VTIMEZONE) only yearly rules count, followed to the year after the window's end.
[[nodiscard]] CalendarReading read_calendar(std::string_view text, const TimeWindow& window,
                                            const CalendarReadOptions& options = {});

}  // namespace varnolt
