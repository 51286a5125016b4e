// The tray application: construction, the event loop, the status line, the scheduler, and
// the settings window's lifetime (open, raise, close) with what the window asks of the app.
#include "tray/varnolt_app.h"

#include <QApplication>
#include <QThread>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <optional>

#include "core/audio/playback.h"
#include "core/calendar/calendar_settings.h"
#include "core/cli/next_meeting.h"
#include "core/cli/status_bar_modes.h"
#include "core/config/config_store.h"
#include "core/config/ring_options.h"
#include "core/config/typed_calendars.h"
#include "core/error.h"
#include "core/meeting/meeting_link.h"
#include "core/runtime/scheduler_loop.h"
#include "core/runtime/settings_reading.h"
#include "core/scheduler/calendar_triggers.h"
#include "core/scheduler/day_menu.h"
#include "core/scheduler/schedule.h"
#include "core/scheduler/trigger.h"
#include "core/scheduler/wall_time.h"
#include "core/text/quoting.h"
#include "tray/config_help.h"
#include "tray/icon_image.h"
#include "tray/media_pause.h"
#include "tray/meeting_join.h"
#include "tray/no_tray_notice.h"
#include "tray/quit_signals.h"
#include "tray/ring_notifier.h"
#include "tray/ring_prompt.h"
#include "tray/settings_window.h"
#include "tray/startup_id.h"
#include "tray/tray_icon.h"
#include "tray/wayland_activation.h"
#include "tray/wayland_dialog.h"

namespace varnolt::tray {
namespace {

constexpr const char* TITLE = "Varnolt";
constexpr const char* DESKTOP_FILE_NAME = "org.varnolt.Varnolt";
// The opener of a meeting link ended with a failure: the notification gives the link.
constexpr const char* MEETING_LINK_FAILED = "The meeting link could not be opened";
// The ring command could not start or ended with a failure; shown once a run.
constexpr const char* RING_COMMAND_FAILED = "The ring command failed";
constexpr const char* RING_COMMAND_FAILED_LATER = "Later failures are not shown until Varnolt starts again.";

// Tray objects belong to the main thread; a debug build catches a call from elsewhere.
void assert_main_thread() {
    Q_ASSERT_X(QCoreApplication::instance() == nullptr ||
                   QThread::currentThread() == QCoreApplication::instance()->thread(),
               "VarnoltApp", "tray objects are used on the main thread only");
}

// How long after a calendar meeting's start the menu's Join still opens that meeting's link
// (or offers none): a late joiner must not reach the fixed meeting instead.
constexpr std::chrono::minutes MENU_JOIN_FOLLOWS_RING{15};

// A meeting's title or a failure as one line of plain text; the tray icon escapes it for its menu.
QString menu_text(const std::string& text) {
    return QString::fromStdString(text).simplified();
}

}  // namespace

// A README.txt that cannot be written does not stop the start; the app logs why.
StartupSettings load_startup_settings(bool verbose) {
    StartupSettings startup;
    startup.settings =
        load_settings([&startup](const std::string& message) { startup.support_file_problem = message; });
    if (verbose) {
        startup.settings.verbose = true;
    }
    return startup;
}

VarnoltApp::VarnoltApp(bool verbose_flag, Platform platform, std::ostream& out, std::ostream& err)
    : VarnoltApp(verbose_flag, load_startup_settings(verbose_flag), platform, out, err) {}

VarnoltApp::VarnoltApp(bool verbose_flag, StartupSettings startup, Platform platform, std::ostream& out,
                       std::ostream& err)
    : verbose_(verbose_flag),
      settings_(std::move(startup.settings)),
      platform_(platform),
      out_(out),
      err_(err),
      log_(out, [this] { return verbose_output(); }),
      notices_(std::make_shared<NotifierLink>()),
      // Both reports may come from the thread that collects ended programs, also once this
      // object has gone: they reach the main thread through the notifier, which drops them then.
      ring_command_(
          [notices = notices_](const std::string& message) {
              notices->post([message](RingNotifier& notifier) {
                  notifier.show_failure(RING_COMMAND_FAILED, message + "\n" + RING_COMMAND_FAILED_LATER);
              });
          },
          [this, notices = notices_](const std::string& line) {
              notices->post([this, line](RingNotifier&) { log(line); });
          }),
      calendars_(SourceOptions{}),
      calendar_refresher_(calendars_, [this](const std::string& line) { log(line); }) {
    if (!startup.support_file_problem.empty()) {
        log("README.txt not written, going on without it:", startup.support_file_problem);
    }
    opener_ = std::make_unique<DesktopOpener>(
        platform_, [notices = notices_](const std::string& summary, const std::string& message) {
            notices->post([summary, message](RingNotifier& notifier) {
                notifier.show_failure(QString::fromStdString(summary), message);
            });
        });
    config_help_ = std::make_unique<ConfigHelp>(*opener_, [this] { return settings_.snapshot(); });
    // A new schedule (Save) ends the scheduler's wait at once, so the next pass uses it.
    settings_.set_on_change([this] { scheduler_.stop_signal().wake(); });
    calendars_.set_on_change([this] { calendars_changed(); });
    apply_calendar_settings();
}

VarnoltApp::~VarnoltApp() {
    settings_.set_on_change(nullptr);
    next_status_text_.set_publisher(nullptr);
    // Reads in progress are abandoned: fetches end within about a second, and nothing here
    // waits for one that does not.
    calendars_.cancel();
    calendar_refresher_.stop_and_join();
    calendars_.set_on_change(nullptr);
    posts_.close();
    scheduler_.stop_and_join();
    // Qt objects go before the application they belong to.
    delete settings_window_.data();
    delete prompt_;
    prompt_ = nullptr;
    meeting_join_.reset();
    media_pause_.reset();
    notifier_.reset();
    tray_icon_.reset();
}

bool VarnoltApp::verbose_output() const {
    return verbose_ || settings_.verbose_flag();
}

void VarnoltApp::start_scheduler() {
    assert_main_thread();
    if (!scheduler_.started()) {
        scheduler_.start([this] { scheduler_loop(); });
    }
    if (calendars_.has_sources()) {
        calendar_refresher_.start();
    }
}

void VarnoltApp::apply_calendar_settings() {
    try {
        calendars_.configure(calendar_settings_of(settings_.snapshot()));
    } catch (const std::exception&) {
        // The status line shows why the settings do not read; the book keeps what it had.
        return;
    }
    if (calendars_.has_sources() && scheduler_.started()) {
        calendar_refresher_.start();
        calendar_refresher_.refresh_now();
    }
    // Removed sources go from the agenda at once: the scheduler looks again.
    scheduler_.stop_signal().wake();
}

void VarnoltApp::calendars_changed() {
    scheduler_.stop_signal().wake();
    const std::shared_ptr<const CalendarAgenda> agenda = calendars_.agenda();
    // Each source's read changes the agenda on its own: a failure is logged when it is new.
    std::vector<std::string> failures;
    for (const CalendarAgenda::Source& source : agenda->sources) {
        if (!source.failure_line.empty()) {
            if (std::find(logged_failures_.begin(), logged_failures_.end(), source.failure_line) ==
                logged_failures_.end()) {
                log(source.failure_line);
            }
            failures.push_back(source.failure_line);
        }
    }
    logged_failures_ = std::move(failures);
    posts_.post([this] { apply_status(); });
}

QStringList VarnoltApp::calendar_menu_lines() const {
    QStringList lines;
    if (!calendars_.has_sources()) {
        return lines;
    }
    const std::shared_ptr<const CalendarAgenda> agenda = calendars_.agenda();
    // Before every link has been read, the meetings at hand show, but no "none".
    if (agenda->read || !agenda->meetings.empty()) {
        try {
            const Schedule schedule = settings_.schedule();
            const Instant now = system_now();
            const auto next =
                std::find_if(agenda->meetings.begin(), agenda->meetings.end(),
                             [&](const auto& meeting) { return calendar_trigger(meeting, schedule) > now; });
            if (next != agenda->meetings.end()) {
                const std::string shown = display_title(next->summary);
                const std::string title = shown.empty() ? "Meeting" : shown;
                // Read in the zone in force now, which may have changed since the calendar was.
                const LocalDateTime start = local_reading(Instant{next->start_instant}, system_utc_offset);
                lines << QStringLiteral("Next meeting: %1 at %2:%3")
                             .arg(menu_text(title))
                             .arg(start.hour(), 2, 10, QChar('0'))
                             .arg(start.minute(), 2, 10, QChar('0'));
            } else if (agenda->read) {
                lines << QStringLiteral("Next meeting: none in the next %1 days").arg(CALENDAR_WINDOW_DAYS);
            }
        } catch (const std::exception&) {
            // The status line shows the schedule's failure.
        }
    }
    if (!agenda->read) {
        // A first read still runs (a link not answered yet).
        lines << QStringLiteral("Reading calendars\u2026");
    }
    for (const CalendarAgenda::Source& source : agenda->sources) {
        if (!source.failure_line.empty()) {
            lines << menu_text(source.failure_line);
        }
    }
    return lines;
}

void VarnoltApp::apply_day_at_a_glance() {
    std::vector<TrayIcon::DayEntry> entries;
    MeetingCountdown countdown;
    if (calendars_.has_sources()) {
        try {
            const Schedule schedule = settings_.schedule();
            const Instant now = system_now();
            const std::shared_ptr<const CalendarAgenda> agenda = calendars_.agenda();
            for (DayLine& line :
                 day_lines(now, schedule, live_meeting_link(), agenda->meetings, system_utc_offset)) {
                entries.push_back({QString::fromStdString(line.text), std::move(line.link)});
            }
            countdown = meeting_countdown(now, schedule, agenda->meetings, system_utc_offset);
            if (countdown.next_change) {
                // At most a day at a time: a timer's milliseconds are an int, and a long wait
                // is looked at again on the way.
                const auto wait =
                    std::clamp(std::chrono::ceil<std::chrono::milliseconds>(*countdown.next_change - now),
                               std::chrono::milliseconds{1}, std::chrono::milliseconds{std::chrono::days{1}});
                countdown_due_.start(static_cast<int>(wait.count()));
            }
        } catch (const std::exception&) {
            // The status line shows the schedule's failure.
        }
    }
    if (!countdown.next_change) {
        countdown_due_.stop();
    }
    tray_icon_->set_day_entries(std::move(entries));
    tray_icon_->set_tool_tip_description(QString::fromStdString(countdown.text));
}

std::optional<std::string> VarnoltApp::ring_link(const TriggerInfo& due) const {
    for (const RingMeeting& meeting : due.calendar) {
        if (meeting.link) {
            return meeting.link;
        }
    }
    return due.daily ? live_meeting_link() : std::nullopt;
}

int VarnoltApp::run(const std::function<void()>& on_started) {
    assert_main_thread();
    QCoreApplication::setApplicationName("varnolt");
    QGuiApplication::setApplicationDisplayName(TITLE);
    QGuiApplication::setDesktopFileName(DESKTOP_FILE_NAME);
    // The settings window closing must not end the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    install_quit_signal_handlers(this, [this] { on_quit(); });

    // Status changes from any thread reach the icon through the main thread's event loop.
    next_status_text_.set_publisher([this](const std::string&) {
        if (QThread::currentThread() == thread()) {
            apply_status();
        } else {
            QMetaObject::invokeMethod(this, &VarnoltApp::apply_status, Qt::QueuedConnection);
        }
    });

    tray_icon_ = std::make_unique<TrayIcon>(
        settings_menu_label(),
        TrayIcon::Actions{[this] { on_open_settings(); }, [this] { on_open_config_help(); },
                          [this] { on_test_sound(); }, [this] { on_quit(); },
                          [this] {
                              if (meeting_join_) {
                                  meeting_join_->join();
                              }
                              if (prompt_ != nullptr) {
                                  prompt_->answer(RingAnswer::join);
                              }
                          },
                          [this] {
                              if (prompt_ != nullptr) {
                                  prompt_->answer(RingAnswer::dismiss);
                              }
                          },
                          [this](const std::string& link) {
                              if (meeting_join_) {
                                  meeting_join_->join_link(link);
                              }
                          }},
        err_);
    // Precise: a coarse timer may fire a little early, before the minute it is for.
    countdown_due_.setSingleShot(true);
    countdown_due_.setTimerType(Qt::PreciseTimer);
    connect(&countdown_due_, &QTimer::timeout, this, &VarnoltApp::apply_status);
    connect(tray_icon_.get(), &TrayIcon::menu_about_to_show, this, &VarnoltApp::apply_status);
    connect(tray_icon_.get(), &TrayIcon::no_tray_shown, this, &VarnoltApp::notify_no_tray);
    // A panel that starts late makes the notice untrue: it goes (a server such as mako keeps
    // it until then).
    connect(tray_icon_.get(), &TrayIcon::icon_shown, this, [this] {
        if (notifier_) {
            notifier_->close_notice();
        }
    });
    notifier_ = std::make_unique<RingNotifier>(
        [this](const QString& summary, const QString& body) {
            if (!tray_icon_->show_message(summary, body)) {
                log("no notification could be shown: no session bus and no tray icon yet");
            }
        },
        [this](const std::string& line) { log(line); }, notices_);
    meeting_join_ = std::make_unique<MeetingJoin>(
        [this] { return menu_join_link(); },
        [this](const std::string& link) { opener_->open(link, MEETING_LINK_FAILED); },
        [this](const QString& summary, const std::string& message) {
            notifier_->show_failure(summary, message);
        },
        [this] { return notifier_->ring_notification_id(); }, [this](const std::string& line) { log(line); });
    notifier_->set_ring_extras([this](RingNotice& notice) {
        meeting_join_->add_to_ring(notice);
        add_ring_answers(notice);
    });
    notifier_->set_markup_check([this] { return meeting_join_ && meeting_join_->server_reads_markup(); });
    meeting_join_->set_on_joined(
        [this](MeetingJoin::JoinedFrom from, const std::string& link) { run_join_hook(from, link); });
    meeting_join_->start();
    media_pause_ = std::make_unique<MediaPause>([this](const std::string& line) { log(line); });
    // The passes so far (the scheduler may have run for a while) show at once.
    apply_status();
    tray_icon_->show();

    start_scheduler();
    posts_.open(this);
    log("starting tray app");
    if (on_started) {
        on_started();
    }
    QApplication::exec();
    scheduler_.stop_and_join();
    return 0;
}

void VarnoltApp::apply_status() {
    assert_main_thread();
    // The window's label follows the status as the menu does.
    if (settings_window_) {
        settings_window_->show_next_trigger();
    }
    if (!tray_icon_) {
        return;
    }
    tray_icon_->set_status(QString::fromStdString(next_status_text_.text()), settings_menu_label(),
                           next_status_text_.state() != StatusState::calculating);
    tray_icon_->set_calendar_lines(calendar_menu_lines());
    apply_day_at_a_glance();
    tray_icon_->set_join_entry(menu_join_link().has_value());
    tray_icon_->set_stop_ringing_entry(prompt_ != nullptr && prompt_->repeating());
}

std::optional<TriggerInfo> VarnoltApp::next_ring_now() const {
    return next_ring(system_now(), settings_.schedule(), calendars_.agenda()->meetings);
}

void VarnoltApp::refresh_status() {
    const std::optional<TriggerInfo> info = next_ring_now();
    if (info) {
        next_status_text_.show_trigger(info->trigger_at);
        log("next trigger", info->trigger_at.iso_form(), "meeting", info->meeting_at.iso_form());
    } else {
        next_status_text_.show_no_trigger();
    }
    next_status_text_.publish();
}

void VarnoltApp::scheduler_loop() {
    SystemLoopClock clock(scheduler_.stop_signal());
    SchedulerLoop loop(
        clock, settings_, next_status_text_, log_, [this](const TriggerInfo& due) { ring(due); },
        &calendars_);
    try {
        loop.run();
    } catch (const std::exception& failure) {
        // Showing a failure failed: the scheduler ends, the tray goes on.
        err_ << "varnolt: the scheduler stopped: " << failure.what() << '\n' << std::flush;
    }
}

RingWatch VarnoltApp::watch_playback(std::function<void(RingNotifier&, const std::string&)> failed) {
    RingWatch watch;
    // The players after the first print their line from the main thread, like the rest.
    watch.print = [this, notices = notices_](const std::string& line) {
        notices->post([this, line](RingNotifier&) { out_ << line << '\n' << std::flush; });
    };
    watch.failed = [notices = notices_, failed = std::move(failed)](const std::string& message) {
        notices->post([failed, message](RingNotifier& notifier) { failed(notifier, message); });
    };
    return watch;
}

void VarnoltApp::ring(const TriggerInfo& due) {
    const unsigned number = notices_->next_ring();
    std::string failure;
    std::exception_ptr thrown;
    try {
        play_ring(verbose_output(), out_, ring_watch(number, live_ring_options().asks_for_answer()));
    } catch (const std::exception& error) {
        failure = error.what();
        thrown = std::current_exception();
    }
    const std::optional<std::string> link = ring_link(due);
    // Also when the sound failed: the command may be how the user hears of the ring.
    run_ring_hooks(due, link);
    // How soon the meeting begins is told as the notification goes out, which is later than
    // the ring when the desktop kept the main thread waiting.
    posts_.post([this, number, due, failure, link] { present_ring(number, due, failure, link); });
    // After the ring and its notification, on time or late, whether the ring played or not.
    // The join answers the ring: nothing rings on over the meeting being joined.
    if (joins_at_ring(due)) {
        posts_.post([this, number] {
            if (meeting_join_) {
                meeting_join_->join_ring();
            }
            if (prompt_ != nullptr && prompt_->ring() == number) {
                prompt_->answer(RingAnswer::join);
            }
        });
    }
    if (thrown) {
        // The scheduler shows the failure on the status line as before.
        std::rethrow_exception(thrown);
    }
}

RingWatch VarnoltApp::ring_watch(unsigned number, bool to_prompt) {
    RingWatch watch = watch_playback([number](RingNotifier& notifier, const std::string& message) {
        notifier.show_ring_failure(number, message);
    });
    if (to_prompt) {
        watch.ended = [this, notices = notices_, number] {
            notices->post([this, number](RingNotifier&) { ring_play_ended(number); });
        };
    }
    return watch;
}

RingOptions VarnoltApp::live_ring_options() const {
    try {
        return ring_options_of(settings_.snapshot());
    } catch (const std::exception&) {
        // The status line shows why; the ring is a plain one meanwhile.
        return {};
    }
}

void VarnoltApp::present_ring(unsigned number, const TriggerInfo& due, const std::string& failure,
                              std::optional<std::string> link) {
    assert_main_thread();
    const RingOptions options = live_ring_options();
    // A later ring replaces the one before, answered or not; this may run inside its signal.
    const bool replaced = prompt_ != nullptr;
    if (replaced) {
        prompt_->deleteLater();
        prompt_ = nullptr;
    }
    const bool with_link = link.has_value();
    // A ring of the fixed meeting alone leaves the menu's Join on the live link; a calendar
    // ring's Join follows the ring for a while, its own link or none.
    const bool calendar_link =
        std::any_of(due.calendar.begin(), due.calendar.end(),
                    [](const RingMeeting& meeting) { return meeting.link.has_value(); });
    const bool follows_before = calendar_ring_join_.has_value();
    if (!due.daily || calendar_link) {
        calendar_ring_join_ = CalendarRingJoin{
            link,
            due.meeting_at.plus_microseconds(std::chrono::microseconds(MENU_JOIN_FOLLOWS_RING).count())};
    } else {
        calendar_ring_join_.reset();
    }
    ring_meeting_ = hook_meeting(due, link);
    if (meeting_join_) {
        meeting_join_->set_ring_link(std::move(link));
    }
    // Made before the notification, whose actions depend on it.
    if (options.asks_for_answer()) {
        prompt_ = new RingPrompt(
            number, due, options, with_link,
            [this] { return notifier_ ? notifier_->ring_notification_id() : 0U; },
            &std::chrono::system_clock::now, this);
        connect(prompt_, &RingPrompt::play_due, this, &VarnoltApp::play_again);
        connect(prompt_, &RingPrompt::ring_due, this, [this, due] { ring_again(due); });
        connect(prompt_, &RingPrompt::join_chosen, this, [this] {
            if (meeting_join_) {
                meeting_join_->join_ring();
            }
        });
        connect(prompt_, &RingPrompt::answered_with, this, &VarnoltApp::ring_answered);
        connect(prompt_, &RingPrompt::repeating_changed, this, &VarnoltApp::apply_status);
    }
    if (notifier_) {
        // The notice counts the time left on local readings: this reading of now lies as far
        // before the meeting's as the instants do, so a change of offset between the two (a
        // spring change, a new zone) does not count.
        const auto left = due.meeting_instant - system_now();
        notifier_->show_ring(number, due, due.meeting_at.plus_microseconds(-left.count()), failure);
    }
    if (prompt_ != nullptr) {
        prompt_->start();
        // A ring that could not start, or whose play is over already, has ended its play.
        if (!failure.empty() || ended_ring_ == number) {
            prompt_->play_ended();
        }
    }
    // Stop ringing comes and goes with a prompt, Join with a calendar ring; a plain ring of the
    // fixed meeting leaves the menu alone.
    if (replaced || prompt_ != nullptr || follows_before || calendar_ring_join_.has_value()) {
        apply_status();
    }
}

void VarnoltApp::ring_play_ended(unsigned number) {
    ended_ring_ = number;
    if (prompt_ != nullptr && prompt_->ring() == number) {
        prompt_->play_ended();
    }
}

void VarnoltApp::play_again() {
    if (prompt_ == nullptr) {
        return;
    }
    const unsigned number = prompt_->ring();
    log("playing the ring again");
    try {
        play_ring(verbose_output(), out_, ring_watch(number, true));
    } catch (const std::exception& failure) {
        log("the ring could not play:", failure.what());
        ring_play_ended(number);
    }
}

void VarnoltApp::ring_again(const TriggerInfo& due) {
    const unsigned number = notices_->next_ring();
    log("ringing again after a snooze");
    std::string failure;
    try {
        play_ring(verbose_output(), out_, ring_watch(number, live_ring_options().asks_for_answer()));
    } catch (const std::exception& error) {
        failure = error.what();
        err_ << "varnolt: " << failure << '\n' << std::flush;
    }
    const std::optional<std::string> link = ring_link(due);
    run_ring_hooks(due, link);
    present_ring(number, due, failure, link);
}

void VarnoltApp::ring_answered(RingAnswer answer) {
    static constexpr std::array<const char*, 3> ANSWERS{"join", "snooze", "dismiss"};
    log("ring answered:", ANSWERS.at(static_cast<std::size_t>(answer)));
    // The notification goes with the answer, whichever way it came.
    // One the server has not answered for yet goes once its id is known; a known id stays
    // the ring's, so that the join its action asks for still finds it.
    if (const uint id = notifier_ ? notifier_->ring_notification_id() : 0U; id != 0) {
        RingNotifier::close_notification(id);
    } else if (notifier_) {
        notifier_->take_down_ring();
    }
    // A snoozed ring keeps its prompt, whose timer rings it again.
    if (answer != RingAnswer::snooze && prompt_ != nullptr) {
        prompt_->deleteLater();
        prompt_ = nullptr;
    }
    apply_status();
}

void VarnoltApp::add_ring_answers(RingNotice& notice) const {
    if (prompt_ != nullptr && !prompt_->answered() && meeting_join_ &&
        meeting_join_->server_shows_actions()) {
        notice.actions << QStringLiteral("snooze") << QStringLiteral("Snooze") << QStringLiteral("dismiss")
                       << QStringLiteral("Dismiss");
    }
}

RingHooks VarnoltApp::live_ring_hooks() const {
    try {
        return ring_hooks_of(settings_.snapshot());
    } catch (const std::exception&) {
        // The status line shows why; a ring runs no hook meanwhile.
        return {};
    }
}

void VarnoltApp::run_ring_hooks(const TriggerInfo& due, const std::optional<std::string>& link) {
    const RingHooks hooks = live_ring_hooks();
    if (!hooks.command.empty()) {
        log("starting the ring command");
        ring_command_.start(hooks.command, hook_meeting(due, link), RingEvent::ring);
    }
    if (hooks.pause_media) {
        posts_.post([this] {
            if (media_pause_) {
                media_pause_->pause_playing();
            }
        });
    }
}

void VarnoltApp::run_join_hook(MeetingJoin::JoinedFrom from, const std::string& link) {
    const RingHooks hooks = live_ring_hooks();
    if (hooks.command.empty()) {
        return;
    }
    // The menu joins the ring's meeting while it follows the ring, else the fixed meeting; an
    // entry of the day's list its own meeting.
    const bool ring_meeting = from == MeetingJoin::JoinedFrom::ring ||
                              (from == MeetingJoin::JoinedFrom::menu && calendar_ring_join_ &&
                               LocalDateTime::now() < calendar_ring_join_->until);
    HookMeeting meeting = from == MeetingJoin::JoinedFrom::day_menu ? day_meeting_joined(link)
                          : ring_meeting && ring_meeting_           ? *ring_meeting_
                                                                    : fixed_meeting_joined(link);
    meeting.link = link;
    log("starting the ring command for the join");
    ring_command_.start(hooks.command, meeting, RingEvent::join);
}

HookMeeting VarnoltApp::fixed_meeting_joined(const std::string& link) const {
    const LocalDateTime now = LocalDateTime::now();
    HookMeeting meeting{"Meeting", now, link};
    try {
        const Schedule schedule = settings_.schedule();
        // The first meeting that began MENU_JOIN_FOLLOWS_RING ago or later: the first trigger
        // after that much and the lead time before now.
        const auto back = std::chrono::microseconds(MENU_JOIN_FOLLOWS_RING) + schedule.lead;
        meeting.start = next_trigger(now.plus_microseconds(-back.count()), schedule).meeting_at;
    } catch (const std::exception&) {
        // A schedule that does not read has no meeting time: the join's own moment stands in.
    }
    return meeting;
}

HookMeeting VarnoltApp::day_meeting_joined(const std::string& link) const {
    const Instant now = system_now();
    for (const CalendarMeeting& meeting : calendars_.agenda()->meetings) {
        if (meeting.link == link && Instant(meeting.end_instant) >= now) {
            return {meeting.summary, local_reading(Instant(meeting.start_instant), system_utc_offset), link};
        }
    }
    return fixed_meeting_joined(link);
}

void VarnoltApp::notify_no_tray() {
    notifier_->show_notice(no_tray_notice_summary(),
                           no_tray_notice_body(qEnvironmentVariable("XDG_CURRENT_DESKTOP")));
}

std::optional<std::string> VarnoltApp::live_meeting_link() const {
    try {
        return meeting_link_of(settings_.snapshot());
    } catch (const std::exception&) {
        // The status line shows why; there is nothing to join meanwhile.
        return std::nullopt;
    }
}

std::optional<std::string> VarnoltApp::menu_join_link() const {
    if (calendar_ring_join_ && LocalDateTime::now() < calendar_ring_join_->until) {
        return calendar_ring_join_->link;
    }
    return live_meeting_link();
}

bool VarnoltApp::joins_at_ring(const TriggerInfo& due) const {
    try {
        const Settings settings = settings_.snapshot();
        return join_automatically_of(settings) && ring_link(due) && system_now() < due.meeting_instant;
    } catch (const std::exception&) {
        return false;
    }
}

std::string VarnoltApp::answer_request(const InstanceRequest& request) {
    assert_main_thread();
    const Instant now = system_now();
    const std::vector<BarMeeting> ahead =
        meetings_ahead(now, settings_.schedule(), live_meeting_link(), calendars_.agenda()->meetings);
    if (request.kind != InstanceRequest::Kind::join_next) {
        return bar_line(bar_state(now, ahead), request.kind == InstanceRequest::Kind::next_json) + '\n';
    }
    const auto with_link = std::find_if(ahead.begin(), ahead.end(),
                                        [](const BarMeeting& meeting) { return meeting.link.has_value(); });
    if (with_link == ahead.end()) {
        log("a join was asked for, with no meeting link ahead");
        return join_answer(false);
    }
    log("joining the next meeting, as asked");
    if (opener_) {
        opener_->open(*with_link->link, MEETING_LINK_FAILED);
    }
    if (prompt_ != nullptr) {
        prompt_->answer(RingAnswer::join);
    }
    return join_answer(true);
}

void VarnoltApp::activate(const InstanceRequest& request) {
    assert_main_thread();
    // A second start is no click: a panel's token left from an earlier one is not for it. Its
    // own token goes to the window it asks for. Launchers that set only the startup id hand
    // mutter one that serves as an activation token too.
    ClickActivationToken::drop();
    std::string token = !request.activation_token.empty() ? request.activation_token : request.startup_id;
    if (token.empty()) {
        log("a later start asked for the settings window, with no activation token");
    } else {
        log("a later start asked for the settings window, with the activation token", "\"" + token + "\"");
    }
    if (on_wayland()) {
        ClickActivationToken::keep(std::move(token));
    } else {
        set_x11_startup_id(request.startup_id);
    }
    if (tray_icon_) {
        tray_icon_->run_settings_entry();
    }
}

void VarnoltApp::post_to_settings_window(std::function<void()> func) {
    SettingsWindow* window = settings_window_.data();
    if (window == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(window, std::move(func), Qt::QueuedConnection);
}

QString VarnoltApp::settings_menu_label() const {
    return platform_ == Platform::macos ? "Open config" : "Open settings";
}

void VarnoltApp::on_test_sound() {
    log("manual sound test");
    try {
        play_ring(verbose_output(), out_,
                  watch_playback([this](RingNotifier& notifier, const std::string& message) {
                      // As a failure that leaves the menu action is reported.
                      err_ << "varnolt: Test sound failed: " << message << '\n' << std::flush;
                      notifier.show_failure("Test sound failed", message);
                  }));
    } catch (const std::exception& failure) {
        if (notifier_) {
            notifier_->show_failure("Test sound failed", failure.what());
        }
        throw;
    }
}

void VarnoltApp::on_quit() {
    log("quitting");
    scheduler_.stop_signal().raise();
    // The event loop deletes the window: this call may come from inside one of its events.
    post_to_settings_window([window = settings_window_] {
        if (window) {
            window->deleteLater();
        }
    });
    if (tray_icon_) {
        tray_icon_->hide();
    }
    QCoreApplication::quit();
}

void VarnoltApp::on_open_settings() {
    if (platform_ == Platform::macos) {
        open_config_for_macos();
        return;
    }
    // On Wayland, the compositor gives the focus to the window of a click whose token comes
    // with its activation.
    std::string token = ClickActivationToken::take();
    if (settings_window_) {
        post_to_settings_window([window = settings_window_, token = std::move(token)] {
            if (window) {
                window->showNormal();
                window->raise();
                window->activateWindow();
                activate_with_token(*window, token);
            }
        });
        return;
    }
    show_settings_window();
    activate_with_token(*settings_window_, token);
}

void VarnoltApp::show_settings_window() {
    // Drawn when the first window opens, not at start-up: a few milliseconds a tray that
    // never shows a window does not spend.
    if (QApplication::windowIcon().isNull()) {
        QApplication::setWindowIcon(build_app_icon());
    }
    auto* window = new SettingsWindow(static_cast<SettingsWindowHost&>(*this));
    settings_window_ = window;
    window->show();
    window->raise();
    window->activateWindow();
}

Settings VarnoltApp::live_settings() const {
    return settings_.snapshot();
}

std::string VarnoltApp::next_trigger_label() {
    const std::optional<TriggerInfo> info = next_ring_now();
    return info ? varnolt::next_trigger_label(*info) : no_trigger_label();
}

std::string VarnoltApp::save_schedule(const std::string& meeting_time, const std::string& offset_seconds,
                                      Weekdays days, const std::string& meeting_link, bool join_automatically,
                                      const std::vector<std::string>& calendars, bool daily_meeting,
                                      bool event_alarms, RingOptions ring, bool missing_calendars_allowed) {
    const Schedule schedule = validate_typed_schedule(meeting_time, offset_seconds, days);
    // An emptied field removes the link; any other text must be a link that can be opened.
    if (!meeting_link.empty()) {
        check_meeting_link(meeting_link);
    }
    std::optional<SettingValue> calendar_list =
        validate_typed_calendars(calendars, missing_calendars_allowed);

    const Settings before = settings_.snapshot();
    Settings updated = before;
    updated.meeting_time = meeting_time;
    updated.offset_seconds = std::chrono::duration_cast<std::chrono::seconds>(schedule.lead).count();
    // Every day is what a file without the key means, so the key goes.
    updated.weekdays = days.is_every_day() ? std::nullopt : std::optional<SettingValue>(weekdays_value(days));
    updated.meeting_link = meeting_link.empty() ? std::nullopt : std::optional<SettingValue>(meeting_link);
    // Absent means false, so only true is written.
    updated.join_automatically = join_automatically ? std::optional<SettingValue>(true) : std::nullopt;
    updated.calendars = std::move(calendar_list);
    // Absent means true, so only false is written.
    updated.daily_meeting = daily_meeting ? std::nullopt : std::optional<SettingValue>(false);
    // Absent means false, so only true is written.
    updated.calendar_event_alarms = event_alarms ? std::optional<SettingValue>(true) : std::nullopt;
    updated.reminder_window = ring.reminder_window ? std::optional<SettingValue>(true) : std::nullopt;
    updated.repeat_ring = ring.repeat_ring ? std::optional<SettingValue>(true) : std::nullopt;
    // The record as the scheduler will read it, the keys the window does not show among them.
    // A lead time too large for the calendar fails here, before anything is written, also with
    // the fixed meeting off: calendar meetings ring that long before they begin.
    (void)next_trigger(LocalDateTime::now(), schedule_from_settings(updated));
    save_settings(updated);
    // Before the schedule, whose change wakes the scheduler: its next pass sees them all.
    settings_.set_meeting_link(updated.meeting_link, updated.join_automatically);
    settings_.set_ring_options(updated.reminder_window, updated.repeat_ring);
    settings_.set_calendar_event_alarms(updated.calendar_event_alarms);
    settings_.set_calendars(updated.calendars);
    settings_.set_schedule(updated.meeting_time, updated.offset_seconds, updated.weekdays,
                           updated.daily_meeting);
    if (updated.calendars || before.calendars) {
        apply_calendar_settings();
    }
    refresh_status();
    return next_trigger_label();
}

void VarnoltApp::test_sound() {
    // A failure to start reaches the window's error box; a player that starts and then
    // cannot play hands over to the next one, and when none plays a notification says so.
    play_ring(verbose_output(), out_, watch_playback([](RingNotifier& notifier, const std::string& message) {
                  notifier.show_failure("Test sound failed", message);
              }));
}

void VarnoltApp::close_settings_window(SettingsWindow& window) {
    settings_window_ = nullptr;
    window.hide();
    window.deleteLater();
}

void VarnoltApp::on_open_config_help() {
    config_help_->open_help();
}

void VarnoltApp::open_config_for_macos() {
    config_help_->open_config_folder();
}

}  // namespace varnolt::tray
