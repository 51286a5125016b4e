// The day's meetings as the tray lists them, and the countdown to the next one.
#include "core/scheduler/day_menu.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <utility>

#include "core/text/quoting.h"

namespace varnolt {
namespace {

// A meeting with no end of its own (the fixed one, an event with neither DTEND nor
// DURATION) counts as lasting this long: its start minute.
constexpr std::chrono::minutes NO_LENGTH{1};
// The countdown runs this long before a start.
constexpr std::chrono::minutes COUNTDOWN{60};
// The fixed meeting is looked for from yesterday to this many days ahead: past the
// calendars' window, so the countdown's next change is never too late.
constexpr int FIXED_DAYS_AHEAD = 9;

// One meeting as the lines and the countdown see it.
struct Occasion {
    Instant start;
    // The end, or the start plus NO_LENGTH.
    Instant end;
    bool has_length = false;
    // The calendar's title; none for the fixed meeting.
    const std::string* summary = nullptr;
    const std::optional<std::string>* link = nullptr;

    // Made only for what is shown: an agenda holds many meetings.
    [[nodiscard]] std::string title() const {
        if (summary == nullptr) {
            return "Meeting";
        }
        std::string shown = display_title(*summary);
        return shown.empty() ? "Meeting" : shown;
    }
};

std::string clock_form(Instant instant, const UtcOffsetAt& zone) {
    const LocalDateTime local = local_reading(instant, zone);
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "%02d:%02d", local.hour() % 100, local.minute() % 100);
    return text.data();
}

LocalDateTime date_of(Instant instant, const UtcOffsetAt& zone) {
    return local_reading(instant, zone).at_time_of_day(0, 0);
}

// Every calendar meeting and the fixed meeting's days around `now`, in start order.
std::vector<Occasion> occasions(Instant now, const Schedule& schedule,
                                const std::optional<std::string>& fixed_link,
                                const std::vector<CalendarMeeting>& meetings, const UtcOffsetAt& zone) {
    std::vector<Occasion> found;
    found.reserve(meetings.size() + FIXED_DAYS_AHEAD + 1);
    for (const CalendarMeeting& meeting : meetings) {
        const Instant start{meeting.start_instant};
        const bool has_length = meeting.end_instant > meeting.start_instant;
        found.push_back({start, has_length ? Instant{meeting.end_instant} : start + NO_LENGTH, has_length,
                         &meeting.summary, &meeting.link});
    }
    if (schedule.daily) {
        LocalDateTime day =
            date_of(now, zone).plus_microseconds(-std::chrono::microseconds(std::chrono::days{1}).count());
        for (int n = -1; n <= FIXED_DAYS_AHEAD; ++n, day = day.next_day()) {
            // A schedule with no days, which no reading of settings gives, counts as every day.
            if (!schedule.days.empty() && !schedule.days.contains(day.weekday())) {
                continue;
            }
            const Instant start = instant_of(day.at_time_of_day(static_cast<int>(schedule.meeting.hour),
                                                                static_cast<int>(schedule.meeting.minute)),
                                             zone);
            found.push_back({start, start + NO_LENGTH, false, nullptr, &fixed_link});
        }
    }
    // Calendar meetings first among those of one start: they came first.
    std::stable_sort(found.begin(), found.end(),
                     [](const Occasion& a, const Occasion& b) { return a.start < b.start; });
    return found;
}

}  // namespace

std::vector<DayLine> day_lines(Instant now, const Schedule& schedule,
                               const std::optional<std::string>& fixed_link,
                               const std::vector<CalendarMeeting>& meetings, const UtcOffsetAt& zone) {
    const LocalDateTime today = date_of(now, zone);
    const LocalDateTime tomorrow = today.next_day();
    std::vector<DayLine> lines;
    std::size_t more = 0;
    std::optional<DayLine> tomorrows_first;
    for (const Occasion& occasion : occasions(now, schedule, fixed_link, meetings, zone)) {
        if (now >= occasion.end) {
            continue;
        }
        const LocalDateTime day = date_of(occasion.start, zone);
        const bool under_way = occasion.has_length && occasion.start <= now;
        if (!under_way && day != today) {
            if (day == tomorrow && !tomorrows_first) {
                tomorrows_first = DayLine{
                    "Tomorrow " + clock_form(occasion.start, zone) + " " + occasion.title(), *occasion.link};
            }
            if (day > today) {
                // In start order: nothing later is today's or under way.
                break;
            }
            continue;
        }
        if (lines.size() == MAX_DAY_LINES) {
            ++more;
            continue;
        }
        lines.push_back({under_way
                             ? "Now: " + occasion.title() + " (until " + clock_form(occasion.end, zone) + ")"
                             : clock_form(occasion.start, zone) + " " + occasion.title(),
                         *occasion.link});
    }
    if (more > 0) {
        lines.push_back({"\u2026and " + std::to_string(more) + " more", std::nullopt});
    }
    if (lines.empty() && tomorrows_first) {
        lines.push_back(std::move(*tomorrows_first));
    }
    return lines;
}

MeetingCountdown meeting_countdown(Instant now, const Schedule& schedule,
                                   const std::vector<CalendarMeeting>& meetings, const UtcOffsetAt& zone) {
    const std::optional<std::string> no_link;
    for (const Occasion& occasion : occasions(now, schedule, no_link, meetings, zone)) {
        if (now >= occasion.end) {
            continue;
        }
        if (occasion.start <= now) {
            // Under way: said again each minute, as another meeting may come near meanwhile.
            return {occasion.title() + " now", std::min(occasion.end, now + std::chrono::minutes{1})};
        }
        const auto left = occasion.start - now;
        if (left > COUNTDOWN) {
            return {{}, occasion.start - COUNTDOWN};
        }
        const auto minutes = std::chrono::ceil<std::chrono::minutes>(left);
        std::string text = occasion.title() + " in " + std::to_string(minutes.count()) +
                           (minutes.count() == 1 ? " minute" : " minutes");
        return {std::move(text), occasion.start - (minutes - std::chrono::minutes{1})};
    }
    return {};
}

}  // namespace varnolt
