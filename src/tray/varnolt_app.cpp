// The tray application: construction, the event loop, the status line, the scheduler, and
// the settings window's lifetime (open, raise, close) with what the window asks of the app.
#include "tray/varnolt_app.h"

#include <QApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>

#include "core/audio/playback.h"
#include "core/calendar/calendar_settings.h"
#include "core/config/config_store.h"
#include "core/config/typed_calendars.h"
#include "core/error.h"
#include "core/meeting/meeting_link.h"
#include "core/runtime/scheduler_loop.h"
#include "core/runtime/settings_reading.h"
#include "core/scheduler/calendar_triggers.h"
#include "core/scheduler/schedule.h"
#include "core/scheduler/trigger.h"
#include "tray/config_help.h"
#include "tray/icon_image.h"
#include "tray/meeting_join.h"
#include "tray/quit_signals.h"
#include "tray/ring_notifier.h"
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

// Tray objects belong to the main thread; a debug build catches a call from elsewhere.
void assert_main_thread() {
    Q_ASSERT_X(QCoreApplication::instance() == nullptr ||
                   QThread::currentThread() == QCoreApplication::instance()->thread(),
               "VarnoltApp", "tray objects are used on the main thread only");
}

// The calendar sources' options: their fetches end when the program does.
SourceOptions calendar_options(const std::atomic<bool>* cancel) {
    SourceOptions options;
    options.fetch.cancel = cancel;
    return options;
}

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
      calendars_(calendar_options(&calendar_fetch_cancel_)),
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
    calendar_fetch_cancel_ = true;
    calendar_refresher_.stop_and_join();
    calendars_.set_on_change(nullptr);
    posts_.close();
    scheduler_.stop_and_join();
    // Qt objects go before the application they belong to.
    delete settings_window_.data();
    meeting_join_.reset();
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
    for (const CalendarAgenda::Source& source : agenda->sources) {
        if (!source.failure_line.empty()) {
            log(source.failure_line);
        }
    }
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
            const LocalDateTime now = LocalDateTime::now();
            const auto next =
                std::find_if(agenda->meetings.begin(), agenda->meetings.end(),
                             [&](const auto& meeting) { return calendar_trigger(meeting, schedule) > now; });
            if (next != agenda->meetings.end()) {
                const std::string title = next->summary.empty() ? "Meeting" : next->summary;
                lines << QStringLiteral("Next meeting: %1 at %2:%3")
                             .arg(menu_text(title))
                             .arg(next->start.hour(), 2, 10, QChar('0'))
                             .arg(next->start.minute(), 2, 10, QChar('0'));
            } else if (agenda->read) {
                lines << QStringLiteral("Next meeting: none in the next %1 days").arg(CALENDAR_WINDOW_DAYS);
            }
        } catch (const std::exception&) {
            // The status line shows the schedule's failure.
        }
    }
    for (const CalendarAgenda::Source& source : agenda->sources) {
        if (!source.failure_line.empty()) {
            lines << menu_text(source.failure_line);
        }
    }
    return lines;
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
                          }},
        err_);
    connect(tray_icon_.get(), &TrayIcon::menu_about_to_show, this, &VarnoltApp::apply_status);
    connect(tray_icon_.get(), &TrayIcon::no_tray_shown, this, &VarnoltApp::notify_no_tray);
    notifier_ = std::make_unique<RingNotifier>(
        [this](const QString& summary, const QString& body) {
            if (!tray_icon_->show_message(summary, body)) {
                log("no notification could be shown: no session bus and no tray icon yet");
            }
        },
        [this](const std::string& line) { log(line); }, notices_);
    meeting_join_ = std::make_unique<MeetingJoin>(
        [this] { return live_meeting_link(); },
        [this](const std::string& link) { opener_->open(link, MEETING_LINK_FAILED); },
        [this](const QString& summary, const std::string& message) {
            notifier_->show_failure(summary, message);
        },
        [this] { return notifier_->ring_notification_id(); }, [this](const std::string& line) { log(line); });
    notifier_->set_ring_extras([this](RingNotice& notice) { meeting_join_->add_to_ring(notice); });
    meeting_join_->start();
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
    if (!tray_icon_) {
        return;
    }
    tray_icon_->set_status(QString::fromStdString(next_status_text_.text()), settings_menu_label(),
                           next_status_text_.state() != StatusState::calculating);
    tray_icon_->set_calendar_lines(calendar_menu_lines());
    tray_icon_->set_join_entry(live_meeting_link().has_value());
}

std::optional<TriggerInfo> VarnoltApp::next_ring_now() const {
    return next_ring(LocalDateTime::now(), settings_.schedule(), calendars_.agenda()->meetings);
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
        play_ring(verbose_output(), out_,
                  watch_playback([number](RingNotifier& notifier, const std::string& message) {
                      notifier.show_ring_failure(number, message);
                  }));
    } catch (const std::exception& error) {
        failure = error.what();
        thrown = std::current_exception();
    }
    // How soon the meeting begins is told as the notification goes out, which is later than
    // the ring when the desktop kept the main thread waiting.
    posts_.post([this, number, due, failure, link = ring_link(due)] {
        if (meeting_join_) {
            meeting_join_->set_ring_link(link);
        }
        if (notifier_) {
            notifier_->show_ring(number, due, LocalDateTime::now(), failure);
        }
    });
    // After the ring and its notification, on time or late, whether the ring played or not.
    if (joins_at_ring(due)) {
        posts_.post([this] {
            if (meeting_join_) {
                meeting_join_->join_ring();
            }
        });
    }
    if (thrown) {
        // The scheduler shows the failure on the status line as before.
        std::rethrow_exception(thrown);
    }
}

void VarnoltApp::notify_no_tray() {
    notifier_->show_notice(
        "Varnolt is running",
        "It rings as scheduled, but this desktop shows no system tray, so its icon cannot be seen. "
        "On GNOME, enable the AppIndicator extension: gnome-extensions enable "
        "ubuntu-appindicators@ubuntu.com, or turn it on in the Extensions app.");
}

std::optional<std::string> VarnoltApp::live_meeting_link() const {
    try {
        return meeting_link_of(settings_.snapshot());
    } catch (const std::exception&) {
        // The status line shows why; there is nothing to join meanwhile.
        return std::nullopt;
    }
}

bool VarnoltApp::joins_at_ring(const TriggerInfo& due) const {
    try {
        const Settings settings = settings_.snapshot();
        return join_automatically_of(settings) && ring_link(due) && LocalDateTime::now() < due.meeting_at;
    } catch (const std::exception&) {
        return false;
    }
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
                                      const std::vector<std::string>& calendars, bool daily_meeting) {
    const Schedule schedule = validate_typed_schedule(meeting_time, offset_seconds, days);
    // An emptied field removes the link; any other text must be a link that can be opened.
    if (!meeting_link.empty()) {
        check_meeting_link(meeting_link);
    }
    std::optional<SettingValue> calendar_list = validate_typed_calendars(calendars);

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
    // The record as the scheduler will read it, the keys the window does not show among them.
    // A lead time too large for the calendar fails here, before anything is written, also with
    // the fixed meeting off: calendar meetings ring that long before they begin.
    (void)next_trigger(LocalDateTime::now(), schedule_from_settings(updated));
    save_settings(updated);
    // Before the schedule, whose change wakes the scheduler: its next pass sees them all.
    settings_.set_meeting_link(updated.meeting_link, updated.join_automatically);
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
