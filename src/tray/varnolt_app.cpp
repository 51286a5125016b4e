#include "tray/varnolt_app.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QThread>

#include <exception>

#include "core/app/scheduler_loop.h"
#include "core/audio/playback.h"
#include "core/config/config_store.h"
#include "core/scheduler/trigger.h"
#include "tray/icon_image.h"
#include "tray/quit_signals.h"
#include "tray/settings_window.h"
#include "tray/tray_host.h"

namespace varnolt::tray {
namespace {

constexpr const char* TITLE = "Varnolt";
constexpr const char* TITLE_PREFIX = "Varnolt \u2014 ";
constexpr const char* DESKTOP_FILE_NAME = "org.varnolt.Varnolt";

// Tray objects belong to the main thread; a debug build catches a call from elsewhere.
void assert_main_thread() {
    Q_ASSERT_X(QCoreApplication::instance() == nullptr ||
                   QThread::currentThread() == QCoreApplication::instance()->thread(),
               "VarnoltApp", "tray objects are used on the main thread only");
}

// The settings as loaded, with --verbose applied. A README.txt that cannot be written (a
// read-only configuration directory) does not stop the start; `problem` says why.
Settings load_live_settings(bool verbose, std::string& problem) {
    Settings settings = load_settings([&problem](const std::string& message) { problem = message; });
    if (verbose) {
        settings.verbose = true;
    }
    return settings;
}

}  // namespace

VarnoltApp::VarnoltApp(bool verbose_flag, Platform platform, std::ostream& out, std::ostream& err)
    : verbose(verbose_flag),
      settings(load_live_settings(verbose_flag, support_file_problem_)),
      next_status_text("Next trigger: calculating..."),
      platform_(platform),
      out_(out),
      err_(err),
      log_(out, [this] { return verbose_output(); }) {
    if (!support_file_problem_.empty()) {
        log("README.txt not written, going on without it:", support_file_problem_);
    }
    // A new schedule (Save) ends the scheduler's wait at once, so the next pass uses it.
    settings.set_on_change([this] { stop_event.wake(); });
}

VarnoltApp::~VarnoltApp() {
    settings.set_on_change(nullptr);
    next_status_text.set_publisher(nullptr);
    if (scheduler_thread.joinable()) {
        stop_event.raise();
        scheduler_thread.join();
    }
    // Qt objects go before the application they belong to.
    delete settings_window.data();
    icon.reset();
    menu_.reset();
    host_watcher_.reset();
    application_.reset();
}

bool VarnoltApp::verbose_output() const {
    return verbose || settings.verbose_flag();
}

int VarnoltApp::run(const std::function<void()>& on_started) {
    static int argc = 1;
    static char program_name[] = "varnolt";
    static char* argv[] = {program_name, nullptr};
    // Kept for the object's lifetime: the scheduler thread may still post to the
    // application after the loop has ended, until the process ends.
    if (QCoreApplication::instance() == nullptr) {
        application_ = std::make_unique<QApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName("varnolt");
    QGuiApplication::setApplicationDisplayName(TITLE);
    QGuiApplication::setDesktopFileName(DESKTOP_FILE_NAME);
    // The settings window closing must not end the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    install_quit_signal_handlers([this] { _on_quit(); });

    // Status changes from any thread reach the icon through the main thread's event loop.
    next_status_text.set_publisher([this](const std::string&) {
        if (QThread::currentThread() == thread()) {
            apply_status();
        } else {
            QMetaObject::invokeMethod(this, &VarnoltApp::apply_status, Qt::QueuedConnection);
        }
    });

    build_menu();
    if (tray_host_present()) {
        create_icon();
    } else {
        // At login the program often starts before the panel: keep ringing and show the
        // icon as soon as a tray appears.
        err_ << "varnolt: waiting for a system tray to appear; the schedule runs meanwhile\n" << std::flush;
        host_watcher_ = std::make_unique<TrayHostWatcher>();
        connect(host_watcher_.get(), &TrayHostWatcher::host_appeared, this, [this] {
            host_watcher_.reset();
            create_icon();
        });
        host_watcher_->start();
    }

    start_scheduler();
    log("starting tray app");
    if (on_started) {
        on_started();
    }
    QApplication::exec();
    return 0;
}

void VarnoltApp::build_menu() {
    assert_main_thread();
    menu_ = std::make_unique<QMenu>();
    status_action_ = menu_->addAction(QString::fromStdString(next_status_text.text()));
    status_action_->setEnabled(false);
    menu_->addSeparator();
    settings_action_ = menu_->addAction(_settings_menu_label());
    connect_action(settings_action_, "Open settings", &VarnoltApp::_on_open_settings);
    connect_action(menu_->addAction("Config help"), "Config help", &VarnoltApp::_on_open_config_help);
    connect_action(menu_->addAction("Test sound"), "Test sound", &VarnoltApp::_on_test_sound);
    connect_action(menu_->addAction("Quit"), "Quit", &VarnoltApp::_on_quit);
    // Computed entries are read afresh each time the menu opens.
    connect(menu_.get(), &QMenu::aboutToShow, this, &VarnoltApp::apply_status);
}

// A failing action must not reach Qt as an exception: report it and keep the tray running.
void VarnoltApp::connect_action(QAction* action, const char* name, void (VarnoltApp::*handler)()) {
    connect(action, &QAction::triggered, this, [this, name, handler] {
        try {
            (this->*handler)();
        } catch (const std::exception& failure) {
            err_ << "varnolt: " << name << " failed: " << failure.what() << '\n' << std::flush;
        }
    });
}

void VarnoltApp::create_icon() {
    assert_main_thread();
    icon = std::make_unique<QSystemTrayIcon>();
    icon->setIcon(QIcon(QPixmap::fromImage(_build_icon_image())));
    icon->setContextMenu(menu_.get());
    apply_status();
    icon->show();
}

void VarnoltApp::apply_status() {
    assert_main_thread();
    const QString status = QString::fromStdString(next_status_text.text());
    status_action_->setText(status);
    settings_action_->setText(_settings_menu_label());
    if (icon) {
        // Before the first pass the title is the bare name.
        const bool calculating = status == "Next trigger: calculating...";
        icon->setToolTip(calculating ? QString(TITLE) : QString(TITLE_PREFIX) + status);
    }
}

void VarnoltApp::start_scheduler() {
    // Nothing waits for this thread in the tray mode: the process ends without it. Only an
    // object destroyed in-process (tests) stops and joins it.
    scheduler_thread = std::thread([this] { _scheduler_loop(); });
}

QImage VarnoltApp::_build_icon_image() const {
    return build_icon_image();
}

void VarnoltApp::_refresh_status() {
    const Settings live = settings.snapshot();
    _refresh_status(next_trigger(LocalDateTime::now(), live.meeting_time, live.offset_seconds));
}

void VarnoltApp::_refresh_status(const TriggerInfo& info) {
    next_status_text.store("Next trigger: " + info.trigger_at.display_form());
    log("next trigger", info.trigger_at.iso_form(), "meeting", info.meeting_at.iso_form());
    next_status_text.publish();
}

void VarnoltApp::_scheduler_loop() {
    SystemLoopClock clock(stop_event);
    SchedulerLoop loop(clock, settings, next_status_text, log_,
                       [this] { play_ring(verbose_output(), out_); });
    try {
        loop.run();
    } catch (const std::exception& failure) {
        // Showing a failure failed: the scheduler ends, the tray goes on.
        err_ << "varnolt: the scheduler stopped: " << failure.what() << '\n' << std::flush;
    }
}

void VarnoltApp::_run_on_tk_thread(std::function<void()> func) {
    SettingsWindow* window = settings_window.data();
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
    play_ring(verbose_output(), out_);
}

void VarnoltApp::_on_quit() {
    log("quitting");
    stop_event.raise();
    _run_on_tk_thread([window = settings_window] { delete window.data(); });
    if (icon) {
        icon->hide();
    }
    QCoreApplication::quit();
}

}  // namespace varnolt::tray
