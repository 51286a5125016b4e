// The day's meetings as the tray lists them: today's that are left, or tomorrow's first, and
// the countdown to the next one for the icon's tool tip.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/calendar/calendar_meeting.h"
#include "core/scheduler/schedule.h"
#include "core/scheduler/wall_time.h"

namespace varnolt {

// One line of the day's meetings.
struct DayLine {
    // "10:30 Standup", "Now: Standup (until 10:45)", "Tomorrow 09:00 Standup", "…and 2 more".
    std::string text;
    // What a click on the line opens; none for a line shown greyed.
    std::optional<std::string> link;

    friend bool operator==(const DayLine&, const DayLine&) = default;
};

// How many meetings the day's lines name at most before "…and N more".
inline constexpr std::size_t MAX_DAY_LINES = 8;

// The meetings left today seen from `now`, on the local readings of `zone`, in start order:
// each calendar meeting under way ("Now: Title (until HH:MM)") and each that starts later
// today ("HH:MM Title"); the fixed meeting (schedule.daily, on one of schedule.days) as
// "HH:MM Meeting" with `fixed_link`. The fixed meeting has no length, nor has a calendar
// event without DTEND or DURATION: such a meeting is never under way, and stays listed until
// a minute after its start. At most MAX_DAY_LINES meetings, then "…and N more". With none
// left today, tomorrow's first as "Tomorrow HH:MM Title"; with none tomorrow either, nothing.
// Titles go through display_title ("Meeting" for an empty one). `meetings` sorted by start.
[[nodiscard]] std::vector<DayLine> day_lines(Instant now, const Schedule& schedule,
                                             const std::optional<std::string>& fixed_link,
                                             const std::vector<CalendarMeeting>& meetings,
                                             const UtcOffsetAt& zone);

// What the tool tip says of the next meeting, and when that changes.
struct MeetingCountdown {
    // "Standup in 12 minutes" while the next start is at most an hour ahead, "Standup now"
    // from its start while it is under way (the minute of its start for one with no length);
    // empty otherwise.
    std::string text;
    // When `text` changes next without the agenda changing: each minute within the hour,
    // else when the next meeting comes within the hour; none when no meeting lies ahead.
    std::optional<Instant> next_change;

    friend bool operator==(const MeetingCountdown&, const MeetingCountdown&) = default;
};

// The countdown seen from `now` to the same meetings day_lines lists (the fixed meeting
// among them); minutes are counted up, so 11 minutes 30 seconds before a start is "in 12
// minutes".
[[nodiscard]] MeetingCountdown meeting_countdown(Instant now, const Schedule& schedule,
                                                 const std::vector<CalendarMeeting>& meetings,
                                                 const UtcOffsetAt& zone);

}  // namespace varnolt
