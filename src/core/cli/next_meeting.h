// What a status bar shows of the day: the meeting under way or the next one, and the rest
// of today's, worked out from the schedule and the calendars' meetings at one moment.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/calendar/calendar_meeting.h"
#include "core/scheduler/schedule.h"
#include "core/scheduler/wall_time.h"

namespace varnolt {

// A meeting counts as under way this long after its start while meetings carry no end.
inline constexpr std::chrono::minutes UNDER_WAY_SPAN{5};
// A meeting that starts within this time is near.
inline constexpr std::chrono::minutes SOON_SPAN{10};

// The title the fixed meeting shows.
inline constexpr const char* FIXED_MEETING_TITLE = "Meeting";

// One meeting as a bar lists it: the fixed one or a calendar's.
struct BarMeeting {
    Instant start;
    Instant end;
    // As the calendar gives it; display_title() makes it fit for showing.
    std::string title;
    std::optional<std::string> link;

    friend bool operator==(const BarMeeting&, const BarMeeting&) = default;
};

// The end of a calendar meeting as far as a bar is concerned.
[[nodiscard]] Instant meeting_end(const CalendarMeeting& meeting);

// The meetings that have not ended at `now` and start within CALENDAR_WINDOW_DAYS of it: the
// fixed meeting's (when the schedule has one, with `fixed_link`) and `calendar` (sorted by
// start), in start order.
[[nodiscard]] std::vector<BarMeeting> meetings_ahead(Instant now, const Schedule& schedule,
                                                     const std::optional<std::string>& fixed_link,
                                                     const std::vector<CalendarMeeting>& calendar,
                                                     const UtcOffsetAt& zone = system_utc_offset);

// What a bar shows at one moment.
struct BarState {
    // The meeting under way, else the next one; nothing when none lies in the window.
    std::optional<BarMeeting> next;
    // Today's meetings that have not ended, in start order.
    std::vector<BarMeeting> today;
    // "none", "later", "soon" (starts within SOON_SPAN) or "now" (under way).
    std::string kind;
    // The local reading of `next`'s start.
    std::optional<LocalDateTime> start_reading;
    // The one line: "HH:MM Title", or "No meeting in the next 8 days".
    std::string text;
    // Today's meetings, a "HH:MM Title" line each.
    std::string tooltip;
};

// The bar's state at `now` from `ahead` (meetings_ahead of the same moment).
[[nodiscard]] BarState bar_state(Instant now, const std::vector<BarMeeting>& ahead,
                                 const UtcOffsetAt& zone = system_utc_offset);

// The state as one JSON object for waybar's "return-type": "json": text, tooltip, class,
// start (ISO 8601 local; left out with no meeting), link (only when there is one), title.
[[nodiscard]] nlohmann::ordered_json bar_json(const BarState& state);

// The line a bar prints: the JSON object on one line, or the text.
[[nodiscard]] std::string bar_line(const BarState& state, bool json);

}  // namespace varnolt
