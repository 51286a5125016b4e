#include "core/cli/headless_modes.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ostream>

#include "core/audio/playback.h"
#include "core/audio/ring_file.h"
#include "core/calendar/calendar_book.h"
#include "core/cli/settings_text_form.h"
#include "core/config/config_store.h"
#include "core/error.h"
#include "core/runtime/settings_reading.h"
#include "core/scheduler/calendar_triggers.h"
#include "core/scheduler/trigger.h"
#include "core/scheduler/wall_time.h"
#include "core/scheduler/weekdays.h"
#include "core/text/quoting.h"

namespace varnolt {
namespace {

// The calendar lines: one for each source, then the next calendar meeting that rings.
// Returns whether every source was read.
bool report_calendars(const std::shared_ptr<const CalendarAgenda>& agenda, Instant now,
                      const Schedule& schedule, std::ostream& out) {
    bool all_read = true;
    for (const CalendarAgenda::Source& source : agenda->sources) {
        out << "calendar: ";
        if (!source.failure.empty()) {
            all_read = false;
            // "Calendar <name>: <what failed>, using the copy from HH:MM", in the report's case;
            // the desktop's own line ("Calendars of this desktop: ...") as it stands.
            const std::string prefix = "Calendar " + source.name + ": ";
            out << (source.failure_line.starts_with(prefix) ? source.failure_line.substr(9)
                                                            : source.failure_line)
                << '\n';
        } else {
            out << source.name << ": " << source.meetings << (source.meetings == 1 ? " meeting" : " meetings")
                << " in the next " << CALENDAR_WINDOW_DAYS << " days\n";
            if (!source.failure_line.empty()) {
                // Read, but with events left out: "Calendar <name>: some repeating events ...".
                out << "calendar: " << source.failure_line.substr(std::string_view("Calendar ").size())
                    << '\n';
            }
        }
    }
    out << "next calendar meeting: ";
    const auto next =
        std::find_if(agenda->meetings.begin(), agenda->meetings.end(),
                     [&](const auto& meeting) { return calendar_triggers(meeting, schedule).back() > now; });
    if (next == agenda->meetings.end()) {
        out << "none in the next " << CALENDAR_WINDOW_DAYS << " days\n";
    } else {
        out << local_reading(Instant{next->start_instant}, system_utc_offset).iso_form() << ' '
            << display_title(next->summary) << '\n';
    }
    return all_read;
}

}  // namespace

SourceOptions quick_source_options() {
    SourceOptions options;
    options.fetch.timeout = SELF_TEST_FETCH_LIMIT;
    return options;
}

std::shared_ptr<const CalendarAgenda> read_calendars_once(const CalendarSettings& calendars, Instant now) {
    if (!calendars.has_calendars()) {
        return nullptr;
    }
    CalendarBook book(quick_source_options());
    book.configure(calendars);
    book.refresh(std::chrono::floor<std::chrono::seconds>(now), Fetch::when_no_copy);
    return book.agenda();
}

int run_self_test(bool verbose, std::ostream& out, const LocalClock& now) {
    const Settings settings = load_settings();
    const Schedule schedule = schedule_from_settings(settings);
    const CalendarSettings calendars = calendar_settings_of(settings);
    const LocalDateTime moment = now();
    const Instant instant = instant_of(moment, system_utc_offset);

    std::shared_ptr<const CalendarAgenda> agenda = read_calendars_once(calendars, instant);
    const std::optional<TriggerInfo> info =
        next_ring(instant, schedule, agenda ? agenda->meetings : std::vector<CalendarMeeting>{});
    const auto ring = resolve_ring_path();

    // Everything that can fail has run: print the whole report.
    const std::string none = "none in the next " + std::to_string(CALENDAR_WINDOW_DAYS) + " days";
    out << "settings: " << settings_text_form(settings) << '\n'
        << "ring: " << ring.string() << '\n'
        << "next trigger: " << (info ? info->trigger_at.iso_form() : none) << '\n'
        << "meeting at: " << (info ? info->meeting_at.iso_form() : none) << '\n';
    const bool calendars_read = !agenda || report_calendars(agenda, instant, schedule, out);
    if (verbose) {
        const char* display = std::getenv("DISPLAY");
        out << "display: " << (display != nullptr ? display : "") << '\n';
    }
    // A calendar that could not be read is a fault of the setup, though the others ring on.
    return calendars_read ? 0 : 1;
}

int run_init_config(std::ostream& out) {
    Settings settings = load_settings();
    // Every day is what the file means without the key, so the standard form leaves it out.
    // A value that does not read is kept as it stands, as the other keys' are.
    if (settings.weekdays) {
        try {
            if (parse_weekdays(*settings.weekdays).is_every_day()) {
                settings.weekdays.reset();
            }
        } catch (const Error&) {
        }
    }
    save_settings(settings);
    out << "initialized config\n";
    return 0;
}

int run_test_sound(bool verbose, std::ostream& out) {
    play_ring(verbose, out);
    return 0;
}

}  // namespace varnolt
