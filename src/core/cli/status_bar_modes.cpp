#include "core/cli/status_bar_modes.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "core/calendar/calendar_settings.h"
#include "core/cli/next_meeting.h"
#include "core/config/config_store.h"
#include "core/meeting/meeting_link.h"
#include "core/process/spawn.h"
#include "core/runtime/calendar_refresher.h"
#include "core/runtime/settings_reading.h"
#include "core/runtime/single_instance.h"
#include "core/runtime/stop_signal.h"

namespace varnolt {
namespace {

// How long the running tray is given to answer a status bar's request.
constexpr std::chrono::milliseconds TRAY_ANSWER_TIME{1000};
// While a tray runs, a watch asks it this often, so a change shows within this time.
constexpr std::chrono::seconds TRAY_POLL_INTERVAL{5};

// What the tray answers a join: whether it opened a link.
constexpr std::string_view JOINED_ANSWER = "joined\n";
constexpr std::string_view NO_LINK_ANSWER = "none\n";

std::optional<std::string> ask_tray(InstanceRequest::Kind kind) {
    InstanceRequest request;
    request.kind = kind;
    return ask_instance(instance_address(config_dir()), TRAY_ANSWER_TIME, request);
}

// Where the calendars are read from for a bar at `now`: a calendar's window begins at the
// moment it is read for, and a meeting under way belongs in it.
Instant read_from(Instant now) {
    return now - UNDER_WAY_SPAN;
}

// The settings' meetings ahead of `now`, the calendars read by `agenda`.
std::vector<BarMeeting> ahead_from_settings(const Settings& settings, Instant now,
                                            const std::shared_ptr<const CalendarAgenda>& agenda) {
    return meetings_ahead(now, schedule_from_settings(settings), meeting_link_of(settings),
                          agenda ? agenda->meetings : std::vector<CalendarMeeting>{});
}

std::vector<BarMeeting> read_meetings_ahead(Instant now) {
    const Settings settings = load_settings();
    const auto agenda = read_calendars_once(calendar_settings_of(settings), read_from(now));
    return ahead_from_settings(settings, now, agenda);
}

// The next instant after `now` at which the line may change on its own: a minute boundary,
// or a meeting's coming near, start or end.
Instant next_change(Instant now, const std::vector<BarMeeting>& ahead) {
    const auto minute = std::chrono::floor<std::chrono::minutes>(now) + std::chrono::minutes(1);
    Instant next{minute};
    for (const BarMeeting& meeting : ahead) {
        for (const Instant moment : {meeting.start - SOON_SPAN, meeting.start, meeting.end}) {
            if (moment > now && moment < next) {
                next = moment;
            }
        }
    }
    return next;
}

// The calendars of a watch that reads them itself: a book kept for the watch's life, files
// read again where they changed every CALENDAR_FILE_CHECK, links fetched again every
// CALENDAR_FETCH_INTERVAL and from their kept copy in between.
class OwnCalendars {
public:
    explicit OwnCalendars(const std::shared_ptr<StopSignal>& wake) : book_(quick_source_options()) {
        book_.set_on_change([wake] { wake->wake(); });
    }

    // The meetings ahead of `now`, the settings read afresh.
    std::vector<BarMeeting> ahead(Instant now) {
        const Settings settings = load_settings();
        const auto seconds = std::chrono::floor<std::chrono::seconds>(read_from(now));
        book_.configure(calendar_settings_of(settings));
        if (!started_) {
            // The first line comes from the kept copies, as --next reads them.
            book_.refresh(seconds, Fetch::when_no_copy);
            started_ = true;
            last_fetch_ = std::chrono::steady_clock::now();
            last_check_ = last_fetch_;
        } else if (std::chrono::steady_clock::now() - last_fetch_ >= CALENDAR_FETCH_INTERVAL) {
            book_.start_refresh(seconds, Fetch::always);
            last_fetch_ = last_check_ = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - last_check_ >= CALENDAR_FILE_CHECK) {
            book_.start_refresh(seconds, Fetch::when_no_copy);
            last_check_ = std::chrono::steady_clock::now();
        }
        return ahead_from_settings(settings, now, book_.agenda());
    }

private:
    CalendarBook book_;
    bool started_ = false;
    std::chrono::steady_clock::time_point last_fetch_;
    std::chrono::steady_clock::time_point last_check_;
};

// Raises `stop` at SIGTERM, SIGINT or SIGHUP, taken by a thread of its own with sigwait (the
// signals are blocked in every thread made after this), and when standard output's reader
// goes away. The threads are left to the end of the process.
void stop_at_signals_and_closed_output(const std::shared_ptr<StopSignal>& stop) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([stop, signals] {
        int taken = 0;
        sigwait(&signals, &taken);
        stop->raise();
    }).detach();
    std::thread([stop] {
        // With no events asked for, poll wakes only for an error or a hang-up: a pipe whose
        // reader closed it, a terminal that went away.
        pollfd entry{STDOUT_FILENO, 0, 0};
        for (;;) {
            const int ready = ::poll(&entry, 1, -1);
            if (ready > 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                stop->raise();
                return;
            }
            if (ready < 0 && errno != EINTR) {
                return;
            }
        }
    }).detach();
}

}  // namespace

int run_next(bool json, std::ostream& out, const LocalClock& now) {
    const Instant instant = instant_of(now(), system_utc_offset);
    out << bar_line(bar_state(instant, read_meetings_ahead(instant)), json) << '\n';
    return 0;
}

int run_watch(bool json, std::ostream& out) {
    const auto stop = std::make_shared<StopSignal>();
    stop_at_signals_and_closed_output(stop);
    std::unique_ptr<OwnCalendars> own;
    std::string last;
    std::optional<std::chrono::sys_time<std::chrono::minutes>> last_minute;
    const InstanceRequest::Kind kind =
        json ? InstanceRequest::Kind::next_json : InstanceRequest::Kind::next_text;
    while (!stop->is_raised()) {
        const Instant now = system_now();
        std::string line;
        Instant wake_at = now + TRAY_POLL_INTERVAL;
        if (std::optional<std::string> answer = ask_tray(kind); answer && !answer->empty()) {
            line = answer->substr(0, answer->find('\n'));
            // The tray may start or end meanwhile: at most the poll interval apart, and at
            // the next minute boundary.
            wake_at = std::min(wake_at, next_change(now, {}));
        } else {
            if (!own) {
                own = std::make_unique<OwnCalendars>(stop);
            }
            try {
                const std::vector<BarMeeting> ahead = own->ahead(now);
                line = bar_line(bar_state(now, ahead), json);
                wake_at = std::min(next_change(now, ahead), now + CALENDAR_FILE_CHECK);
            } catch (const std::exception&) {
                // Settings being edited by hand may not read for a moment: the bar keeps its
                // line until they do. A first reading that fails ends the watch with the error.
                if (!last_minute) {
                    throw;
                }
                line = last;
                wake_at = now + CALENDAR_FILE_CHECK;
            }
        }
        const auto minute = std::chrono::floor<std::chrono::minutes>(now);
        if (line != last || minute != last_minute) {
            out << line << '\n' << std::flush;
            if (!out) {
                // Nobody reads any more: the bar ended or restarted.
                return 0;
            }
            last = line;
            last_minute = minute;
        }
        const auto wait = std::chrono::duration_cast<std::chrono::system_clock::duration>(wake_at - now);
        stop->wait_until(std::chrono::system_clock::time_point(wake_at),
                         std::chrono::steady_clock::now() + wait + std::chrono::milliseconds(50));
    }
    return 0;
}

int run_join_next(std::ostream& err, const LocalClock& now) {
    const std::string none =
        "varnolt: no meeting with a link in the next " + std::to_string(CALENDAR_WINDOW_DAYS) + " days\n";
    if (const std::optional<std::string> answer = ask_tray(InstanceRequest::Kind::join_next)) {
        if (*answer == JOINED_ANSWER) {
            return 0;
        }
        if (*answer == NO_LINK_ANSWER) {
            err << none;
            return 1;
        }
        // A tray that does not know the request showed its window instead; nothing more.
        return 0;
    }
    const Instant instant = instant_of(now(), system_utc_offset);
    for (const BarMeeting& meeting : read_meetings_ahead(instant)) {
        if (meeting.link) {
            spawn_detached(std::vector<std::string>{"xdg-open", *meeting.link});
            return 0;
        }
    }
    err << none;
    return 1;
}

std::string join_answer(bool joined) {
    return std::string(joined ? JOINED_ANSWER : NO_LINK_ANSWER);
}

}  // namespace varnolt
