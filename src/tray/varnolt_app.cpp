// The tray application: construction, the event loop, the status line and the scheduler.
#include "tray/varnolt_app.h"

#include <QApplication>
#include <QThread>

#include <exception>

#include "core/audio/playback.h"
#include "core/config/config_store.h"
#include "core/meeting/meeting_link.h"
#include "core/runtime/scheduler_loop.h"
#include "core/scheduler/trigger.h"
#include "tray/meeting_join.h"
#include "tray/quit_signals.h"
#include "tray/ring_notifier.h"
#include "tray/settings_window.h"
#include "tray/tray_icon.h"

namespace varnolt::tray {
namespace {

constexpr const char* TITLE = "Varnolt";
constexpr const char* DESKTOP_FILE_NAME = "org.varnolt.Varnolt";

// Tray objects belong to the main thread; a debug build catches a call from elsewhere.
void assert_main_thread() {
    Q_ASSERT_X(QCoreApplication::instance() == nullptr ||
                   QThread::currentThread() == QCoreApplication::instance()->thread(),
               "VarnoltApp", "tray objects are used on the main thread only");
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
      log_(out, [this] { return verbose_output(); }) {
    if (!startup.support_file_problem.empty()) {
        log("README.txt not written, going on without it:", startup.support_file_problem);
    }
    // A new schedule (Save) ends the scheduler's wait at once, so the next pass uses it.
    settings_.set_on_change([this] { scheduler_.stop_signal().wake(); });
}

VarnoltApp::~VarnoltApp() {
    settings_.set_on_change(nullptr);
    next_status_text_.set_publisher(nullptr);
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

int VarnoltApp::run(const std::function<void()>& on_started) {
    assert_main_thread();
    QCoreApplication::setApplicationName("varnolt");
    QGuiApplication::setApplicationDisplayName(TITLE);
    QGuiApplication::setDesktopFileName(DESKTOP_FILE_NAME);
    // The settings window closing must not end the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    install_quit_signal_handlers(this, [this] { _on_quit(); });

    // Status changes from any thread reach the icon through the main thread's event loop.
    next_status_text_.set_publisher([this](const std::string&) {
        if (QThread::currentThread() == thread()) {
            apply_status();
        } else {
            QMetaObject::invokeMethod(this, &VarnoltApp::apply_status, Qt::QueuedConnection);
        }
    });

    tray_icon_ = std::make_unique<TrayIcon>(
        _settings_menu_label(),
        TrayIcon::Actions{[this] { _on_open_settings(); }, [this] { _on_open_config_help(); },
                          [this] { _on_test_sound(); }, [this] { _on_quit(); },
                          [this] {
                              if (meeting_join_) {
                                  meeting_join_->join();
                              }
                          }},
        err_);
    connect(tray_icon_.get(), &TrayIcon::menu_about_to_show, this, &VarnoltApp::apply_status);
    notifier_ = std::make_unique<RingNotifier>(
        [this](const QString& summary, const QString& body) {
            if (!tray_icon_->show_message(summary, body)) {
                log("no notification could be shown: no session bus and no tray icon yet");
            }
        },
        [this](const std::string& line) { log(line); });
    meeting_join_ = std::make_unique<MeetingJoin>(
        [this] { return live_meeting_link(); },
        [this](const std::string& link) { _open_path_in_file_manager(link); },
        [this](const QString& summary, const std::string& message) {
            notifier_->show_failure(summary, message);
        },
        [this] { return notifier_->ring_notification_id(); }, [this](const std::string& line) { log(line); });
    notifier_->set_ring_extras([this](RingNotice& notice) { meeting_join_->add_to_ring(notice); });
    meeting_join_->start();
    apply_status();
    tray_icon_->show();

    scheduler_.start([this] { _scheduler_loop(); });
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
    tray_icon_->set_status(QString::fromStdString(next_status_text_.text()), _settings_menu_label(),
                           next_status_text_.state() != StatusState::calculating);
    tray_icon_->set_join_entry(live_meeting_link().has_value());
}

void VarnoltApp::_refresh_status() {
    _refresh_status(next_trigger(LocalDateTime::now(), schedule_from_settings(settings_.snapshot())));
}

void VarnoltApp::_refresh_status(const TriggerInfo& info) {
    next_status_text_.show_trigger(info.trigger_at);
    log("next trigger", info.trigger_at.iso_form(), "meeting", info.meeting_at.iso_form());
    next_status_text_.publish();
}

void VarnoltApp::_scheduler_loop() {
    SystemLoopClock clock(scheduler_.stop_signal());
    SchedulerLoop loop(clock, settings_, next_status_text_, log_,
                       [this](const TriggerInfo& due) { ring(due); });
    try {
        loop.run();
    } catch (const std::exception& failure) {
        // Showing a failure failed: the scheduler ends, the tray goes on.
        err_ << "varnolt: the scheduler stopped: " << failure.what() << '\n' << std::flush;
    }
}

void VarnoltApp::ring(const TriggerInfo& due) {
    std::string failure;
    std::exception_ptr thrown;
    try {
        play_ring(verbose_output(), out_);
    } catch (const std::exception& error) {
        failure = error.what();
        thrown = std::current_exception();
    }
    QMetaObject::invokeMethod(
        this,
        [this, due, now = LocalDateTime::now(), failure] {
            if (notifier_) {
                notifier_->show_ring(due, now, failure);
            }
        },
        Qt::QueuedConnection);
    // After the ring and its notification, on time or late, whether the ring played or not.
    if (joins_at_ring(due)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (meeting_join_) {
                    meeting_join_->join();
                }
            },
            Qt::QueuedConnection);
    }
    if (thrown) {
        // The scheduler shows the failure on the status line as before.
        std::rethrow_exception(thrown);
    }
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
        return join_automatically_of(settings) && meeting_link_of(settings) &&
               LocalDateTime::now() < due.meeting_at;
    } catch (const std::exception&) {
        return false;
    }
}

void VarnoltApp::activate() {
    assert_main_thread();
    if (tray_icon_) {
        tray_icon_->run_settings_entry();
    }
}

void VarnoltApp::_run_on_tk_thread(std::function<void()> func) {
    SettingsWindow* window = settings_window_.data();
    if (window == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(window, std::move(func), Qt::QueuedConnection);
}

QString VarnoltApp::_settings_menu_label() const {
    return platform_ == Platform::macos ? "Open config" : "Open settings";
}

void VarnoltApp::_on_test_sound() {
    log("manual sound test");
    try {
        play_ring(verbose_output(), out_);
    } catch (const std::exception& failure) {
        if (notifier_) {
            notifier_->show_failure("Test sound failed", failure.what());
        }
        throw;
    }
}

void VarnoltApp::_on_quit() {
    log("quitting");
    scheduler_.stop_signal().raise();
    // The event loop deletes the window: this call may come from inside one of its events.
    _run_on_tk_thread([window = settings_window_] {
        if (window) {
            window->deleteLater();
        }
    });
    if (tray_icon_) {
        tray_icon_->hide();
    }
    QCoreApplication::quit();
}

}  // namespace varnolt::tray
