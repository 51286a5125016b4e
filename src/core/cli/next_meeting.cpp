#include "core/cli/next_meeting.h"

#include <algorithm>
#include <cstdio>

#include "core/scheduler/calendar_triggers.h"
#include "core/text/quoting.h"

namespace varnolt {
namespace {

// "HH:MM" of a local reading.
std::string clock_text(const LocalDateTime& reading) {
    char text[8];
    std::snprintf(text, sizeof(text), "%02d:%02d", reading.hour(), reading.minute());
    return text;
}

std::string entry_line(const BarMeeting& meeting, const UtcOffsetAt& zone) {
    return clock_text(local_reading(meeting.start, zone)) + ' ' + display_title(meeting.title);
}

bool same_date(const LocalDateTime& a, const LocalDateTime& b) {
    return a.year() == b.year() && a.month() == b.month() && a.day() == b.day();
}

// The fixed meeting's starts from `from` (included) to `until` (excluded).
std::vector<Instant> fixed_starts(Instant from, Instant until, const Schedule& schedule,
                                  const UtcOffsetAt& zone) {
    std::vector<Instant> starts;
    // The trigger lies the lead time before its meeting: asking from there finds the meeting
    // that starts at `from` too.
    Instant ask = from - schedule.lead - std::chrono::seconds(1);
    // A meeting a day at most, with room for a day the clock changes.
    for (int guard = 0; guard < CALENDAR_WINDOW_DAYS + 2; ++guard) {
        const TriggerInfo info = next_daily_trigger(ask, schedule, zone);
        if (info.meeting_instant >= until) {
            break;
        }
        if (info.meeting_instant >= from && (starts.empty() || starts.back() != info.meeting_instant)) {
            starts.push_back(info.meeting_instant);
        }
        ask = std::max(ask + std::chrono::minutes(1), info.trigger_instant);
    }
    return starts;
}

}  // namespace

Instant meeting_end(const CalendarMeeting& meeting) {
    // The one place that decides how long a calendar meeting lasts: to its end, or for a
    // meeting without one (no DTEND, no DURATION) as long as the bar shows "now".
    return meeting.end_instant > meeting.start_instant ? Instant{meeting.end_instant}
                                                       : Instant{meeting.start_instant} + UNDER_WAY_SPAN;
}

std::vector<BarMeeting> meetings_ahead(Instant now, const Schedule& schedule,
                                       const std::optional<std::string>& fixed_link,
                                       const std::vector<CalendarMeeting>& calendar,
                                       const UtcOffsetAt& zone) {
    const Instant until = now + std::chrono::days{CALENDAR_WINDOW_DAYS};
    std::vector<BarMeeting> ahead;
    if (schedule.daily) {
        for (const Instant start : fixed_starts(now - UNDER_WAY_SPAN, until, schedule, zone)) {
            if (start + UNDER_WAY_SPAN > now) {
                ahead.push_back({start, start + UNDER_WAY_SPAN, FIXED_MEETING_TITLE, fixed_link});
            }
        }
    }
    for (const CalendarMeeting& meeting : calendar) {
        const Instant start{meeting.start_instant};
        const Instant end = meeting_end(meeting);
        if (end > now && start < until) {
            ahead.push_back({start, end, meeting.summary, meeting.link});
        }
    }
    std::stable_sort(ahead.begin(), ahead.end(),
                     [](const BarMeeting& a, const BarMeeting& b) { return a.start < b.start; });
    return ahead;
}

BarState bar_state(Instant now, const std::vector<BarMeeting>& ahead, const UtcOffsetAt& zone) {
    BarState state;
    const LocalDateTime today = local_reading(now, zone);
    for (const BarMeeting& meeting : ahead) {
        if (meeting.end <= now) {
            continue;
        }
        if (!state.next) {
            state.next = meeting;
        }
        if (same_date(local_reading(meeting.start, zone), today)) {
            state.tooltip += (state.today.empty() ? "" : "\n") + entry_line(meeting, zone);
            state.today.push_back(meeting);
        }
    }
    if (!state.next) {
        state.kind = "none";
        state.text = "No meeting in the next " + std::to_string(CALENDAR_WINDOW_DAYS) + " days";
        return state;
    }
    state.start_reading = local_reading(state.next->start, zone);
    state.text = entry_line(*state.next, zone);
    if (state.next->start <= now) {
        state.kind = "now";
    } else if (state.next->start - now <= SOON_SPAN) {
        state.kind = "soon";
    } else {
        state.kind = "later";
    }
    return state;
}

nlohmann::ordered_json bar_json(const BarState& state) {
    nlohmann::ordered_json object;
    object["text"] = state.text;
    object["tooltip"] = state.tooltip;
    object["class"] = state.kind;
    if (state.next) {
        object["start"] = state.start_reading->key_form();
        if (state.next->link) {
            object["link"] = *state.next->link;
        }
        object["title"] = display_title(state.next->title);
    } else {
        object["title"] = "";
    }
    return object;
}

std::string bar_line(const BarState& state, bool json) {
    // Bytes that are not UTF-8 were replaced by display_title; a link is checked text.
    return json ? bar_json(state).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                : state.text;
}

}  // namespace varnolt
