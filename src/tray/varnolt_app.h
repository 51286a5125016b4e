// The tray application: ties the tray icon, the scheduler thread and the settings window
// to the live settings and the status line.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "core/calendar/calendar_book.h"
#include "core/config/config_store.h"
#include "core/config/ring_hooks.h"
#include "core/process/ring_command.h"
#include "core/runtime/calendar_refresher.h"
#include "core/runtime/instance_request.h"
#include "core/runtime/live_state.h"
#include "core/runtime/log.h"
#include "tray/meeting_join.h"
#include "tray/pending_ring.h"
#include "tray/platform.h"
#include "tray/scheduler_thread.h"
#include "tray/settings_window_host.h"

namespace varnolt {
struct RingWatch;
}  // namespace varnolt

namespace varnolt::tray {

class ConfigHelp;
class DesktopOpener;
class MediaPause;
class NotifierLink;
class RingNotifier;
class RingPrompt;
struct RingNotice;
class SettingsWindow;
class TrayIcon;
class VarnoltAppTestAccess;

// The settings a tray start begins with. They load before anything else, so a broken
// settings file is reported before the display is looked at.
struct StartupSettings {
    Settings settings;
    // Why README.txt could not be written (a read-only configuration directory), or empty.
    std::string support_file_problem;
};

// Loads the settings and applies --verbose; throws when they do not load.
[[nodiscard]] StartupSettings load_startup_settings(bool verbose);

// The tray mode: ties the tray icon (TrayIcon), the scheduler thread and the settings window
// to the live settings and the status line, and runs the menu's actions. Qt objects live on
// the main thread and are touched only there; the scheduler thread reaches them by posting
// calls.
class VarnoltApp final : public QObject, private SettingsWindowHost {
    Q_OBJECT

public:
    // Loads the settings; throws when they do not load. Shows and starts nothing.
    explicit VarnoltApp(bool verbose = false, Platform platform = build_platform(),
                        std::ostream& out = std::cout, std::ostream& err = std::cerr);
    // Starts from settings already loaded. Shows and starts nothing.
    VarnoltApp(bool verbose, StartupSettings startup, Platform platform = build_platform(),
               std::ostream& out = std::cout, std::ostream& err = std::cerr);
    ~VarnoltApp() override;
    VarnoltApp(const VarnoltApp&) = delete;
    VarnoltApp& operator=(const VarnoltApp&) = delete;

    // Starts the scheduler thread: from here on it rings whatever the desktop does. Needs no
    // QApplication, so a tray start calls it before anything talks to the display or the
    // session bus; what a ring shows on the Qt side waits until run() has begun.
    void start_scheduler();
    // Needs the QApplication. Creates the icon (once a tray is there), starts the scheduler
    // unless it runs already, and runs the event loop until Quit; `on_started` runs just
    // before the loop. Joins the scheduler thread once the loop has ended and returns 0.
    int run(const std::function<void()>& on_started = {});

    // What a second start of the program asks for: the settings entry's action, the window
    // taking the focus with the start's activation token (Wayland) or startup id (X11). Needs
    // run() to have begun.
    void activate(const InstanceRequest& request);
    // What a status bar's request is answered with: the line of the next meeting, or a join
    // of the meeting under way or the next one with a link (which answers a ring that asks
    // for one, as the menu's Join does). Needs run() to have begun.
    [[nodiscard]] std::string answer_request(const InstanceRequest& request);
    // A line for the verbose log.
    void log_line(const std::string& line) { log(line); }

private:
    friend class VarnoltAppTestAccess;

    template <typename... Parts>
    void log(const Parts&... parts) {
        log_(parts...);
    }

    // The next trigger of every meeting, from the live schedule and the calendars' agenda.
    [[nodiscard]] std::optional<TriggerInfo> next_ring_now() const;
    // Recomputes the next trigger and shows it at once. Lets failures through.
    void refresh_status();
    // The scheduler thread's body.
    void scheduler_loop();
    // Posts `func` to the settings window's thread; drops it when no window is open.
    void post_to_settings_window(std::function<void()> func);
    [[nodiscard]] QString settings_menu_label() const;

    // Menu actions. They let failures through; the menu wiring reports them.
    void on_open_settings();
    void on_open_config_help();
    void on_test_sound();
    void on_quit();

    void open_config_for_macos();

    // Builds and shows the settings window.
    void show_settings_window();
    // Says once, as a notification, that the program runs although no tray shows its icon.
    void notify_no_tray();
    // What the settings window asks for.
    [[nodiscard]] Settings live_settings() const override;
    [[nodiscard]] std::string next_trigger_label() override;
    std::string save_schedule(const std::string& meeting_time, const std::string& offset_seconds,
                              Weekdays days, const std::string& meeting_link, bool join_automatically,
                              const std::vector<std::string>& calendars, bool daily_meeting,
                              bool event_alarms, RingOptions ring, bool missing_calendars_allowed) override;
    void test_sound() override;
    void close_settings_window(SettingsWindow& window) override;

    // True when playback and the log are verbose: --verbose or the settings' flag.
    [[nodiscard]] bool verbose_output() const;

    // Sets the status line, the settings entry and the title on the tray icon.
    void apply_status();
    // Plays the ring for `due` and shows its notification, with the failure when it did not
    // play. Runs on the scheduler thread; lets the failure through to the scheduler.
    void ring(const TriggerInfo& due);
    // What becomes of a started ring: later players' lines go to `out_`, and a ring that no
    // player played goes to `failed` on the main thread.
    RingWatch watch_playback(std::function<void(RingNotifier&, const std::string&)> failed);

    // Shows ring number `number` for `due` on the main thread: its notification and, when the
    // ring's options ask for an answer, its prompt (windows, repeat, snooze) in place of the
    // one before. `failure` says why it did not play.
    void present_ring(unsigned number, const TriggerInfo& due, const std::string& failure,
                      std::optional<std::string> link);
    // The ring's options as the live settings hold them; none when they do not read.
    [[nodiscard]] RingOptions live_ring_options() const;
    // The watch of ring number `number`'s play: its failure goes to its notification, and
    // its end, with the ring's options set, to its prompt.
    RingWatch ring_watch(unsigned number, bool to_prompt);
    // On the main thread: a play of ring number `number` has ended.
    void ring_play_ended(unsigned number);
    // The prompt's asks: the ring played again, a snoozed ring in full, and its answer.
    void play_again();
    void ring_again(const TriggerInfo& due);
    void ring_answered(RingAnswer answer);
    // The ring's notification's actions beyond Join: Snooze and Dismiss while it asks for an answer.
    void add_ring_answers(RingNotice& notice) const;

    // The hooks as the live settings hold them; none when they do not read.
    [[nodiscard]] RingHooks live_ring_hooks() const;
    // What else a ring for `due` does, after its sound has started: the ring command, and
    // playing media paused (on the main thread). Any thread.
    void run_ring_hooks(const TriggerInfo& due, const std::optional<std::string>& link);
    // A join of `link`, from the ring or from the menu: the ring command hears of it.
    void run_join_hook(MeetingJoin::JoinedFrom from, const std::string& link);
    // The fixed meeting the menu's Join joins: the one begun a short while ago, else the next.
    [[nodiscard]] HookMeeting fixed_meeting_joined(const std::string& link) const;
    // The calendar meeting of the day's list that a click on `link` joined: the first one
    // with that link not yet over; the fixed meeting when none has it.
    [[nodiscard]] HookMeeting day_meeting_joined(const std::string& link) const;

    // Gives the calendar book the live settings' calendar keys, and starts or wakes its
    // refresher when sources are set. Keys that do not read leave the book as it was.
    void apply_calendar_settings();
    // The refresher's news: the agenda changed. Any thread.
    void calendars_changed();
    // The menu's lines under the status: the next calendar meeting and each failed source.
    [[nodiscard]] QStringList calendar_menu_lines() const;
    // The day's meetings in the menu and the tool tip's countdown, while calendars are set;
    // with none, neither (the menu and the tool tip stay as without calendars). Arms the
    // countdown's timer for its next change, or stops it.
    void apply_day_at_a_glance();
    // The link the ring for `due` joins: the first of its calendar meetings' own links, else
    // the live link when the fixed meeting is one of them.
    [[nodiscard]] std::optional<std::string> ring_link(const TriggerInfo& due) const;

    // The live meeting link, or nothing when none is set or it cannot be used.
    [[nodiscard]] std::optional<std::string> live_meeting_link() const;
    // What the menu's Join meeting opens: from a calendar meeting's ring until a while after
    // that meeting began, the ring's own link (nothing when it has none: the fixed meeting's
    // link is for the fixed meeting); else the live link.
    [[nodiscard]] std::optional<std::string> menu_join_link() const;
    // Whether the ring for `due` opens the link: join_automatically is set, a link is, and
    // the meeting has not begun.
    [[nodiscard]] bool joins_at_ring(const TriggerInfo& due) const;

    const bool verbose_;
    LiveSettings settings_;
    StatusLine next_status_text_;
    Platform platform_;
    std::ostream& out_;
    std::ostream& err_;
    Log log_;
    // Made by run(): the menu needs the QApplication.
    std::unique_ptr<TrayIcon> tray_icon_;
    std::unique_ptr<RingNotifier> notifier_;
    // Reaches the notifier from the thread that collects players and openers.
    std::shared_ptr<NotifierLink> notices_;
    std::unique_ptr<DesktopOpener> opener_;
    std::unique_ptr<ConfigHelp> config_help_;
    std::unique_ptr<MeetingJoin> meeting_join_;
    std::unique_ptr<MediaPause> media_pause_;
    // Starts the ring command; its first failure of the run shows as a notification.
    RingCommand ring_command_;
    // The meeting of the ring shown last, on the main thread: what a join from it is for.
    std::optional<HookMeeting> ring_meeting_;
    // The last ring for calendar meetings, on the main thread: its link, and until when the
    // menu's Join follows it.
    struct CalendarRingJoin {
        std::optional<std::string> link;
        LocalDateTime until;
    };
    std::optional<CalendarRingJoin> calendar_ring_join_;
    // When the tool tip's countdown changes next; idle when no meeting lies ahead.
    QTimer countdown_due_;
    QPointer<SettingsWindow> settings_window_;
    // The ring shown last, while it asks for an answer; replaced by a later ring. A child of
    // this object, deleted (later) only where it is set to another.
    RingPrompt* prompt_ = nullptr;
    // The ring whose play ended last: its end may come before its prompt exists.
    unsigned ended_ring_ = 0;
    // What the scheduler thread shows on the Qt side: held until run() opens it.
    MainThreadPosts posts_;
    CalendarBook calendars_;
    // The failure lines of the agenda last logged (used by calendars_changed() alone).
    std::vector<std::string> logged_failures_;
    CalendarRefresher calendar_refresher_;
    SchedulerThread scheduler_;
};

}  // namespace varnolt::tray
