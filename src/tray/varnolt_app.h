#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "core/app/live_state.h"
#include "core/app/log.h"
#include "core/app/stop_signal.h"
#include "tray/platform.h"

class QAction;
class QApplication;
class QImage;
class QMenu;
class QSystemTrayIcon;

namespace varnolt {
struct TriggerInfo;
}  // namespace varnolt

namespace varnolt::tray {

class SettingsWindow;
class TrayHostWatcher;

// The tray mode: the tray icon and its menu, the scheduler thread and the settings window.
// Qt objects (icon, menu, window) live on the main thread and are touched only there; the
// scheduler thread reaches them by posting calls.
class VarnoltApp final : public QObject {
    Q_OBJECT

public:
    // Loads the settings; throws when they do not load. Shows and starts nothing.
    explicit VarnoltApp(bool verbose = false, Platform platform = build_platform(),
                        std::ostream& out = std::cout, std::ostream& err = std::cerr);
    ~VarnoltApp() override;
    VarnoltApp(const VarnoltApp&) = delete;
    VarnoltApp& operator=(const VarnoltApp&) = delete;

    template <typename... Parts>
    void log(const Parts&... parts) {
        log_(parts...);
    }

    // Creates the application and the icon (once a tray is there), starts the scheduler and
    // runs the event loop until Quit; `on_started` runs just before the loop. Returns 0.
    int run(const std::function<void()>& on_started = {});

    [[nodiscard]] QImage _build_icon_image() const;
    // Recomputes the next trigger and shows it at once. Lets failures through.
    void _refresh_status();
    // Shows `info`, the next trigger just computed from the live schedule, at once.
    void _refresh_status(const TriggerInfo& info);
    // The scheduler thread's body.
    void _scheduler_loop();
    // Posts `func` to the settings window's thread; drops it when no window is open.
    void _run_on_tk_thread(std::function<void()> func);
    [[nodiscard]] QString _settings_menu_label() const;

    // Menu actions. They let failures through; the menu wiring reports them.
    void _on_open_settings();
    void _on_open_config_help();
    void _on_test_sound();
    void _on_quit();

    void _open_path_in_file_manager(const std::string& path);
    void _open_config_for_macos();

    // Builds and shows the settings window.
    void _settings_window_mainloop();
    void _close_settings_window(SettingsWindow* window);
    // The label's two lines for the live schedule; throws when no trigger can be formed.
    [[nodiscard]] std::string _next_trigger_label();
    [[nodiscard]] static std::string _next_trigger_label(const TriggerInfo& info);
    static void _validate_meeting_time(const std::string& text);

    // True when playback and the log are verbose: --verbose or the settings' flag.
    [[nodiscard]] bool verbose_output() const;
    [[nodiscard]] std::ostream& out() const noexcept { return out_; }

    const bool verbose;

private:
    // Why README.txt could not be written at start-up, or empty. Set while `settings` loads.
    std::string support_file_problem_;

public:
    LiveSettings settings;
    std::unique_ptr<QSystemTrayIcon> icon;
    StopSignal stop_event;
    QPointer<SettingsWindow> settings_window;
    std::thread scheduler_thread;
    StatusLine next_status_text;

private:
    void create_icon();
    void build_menu();
    void apply_status();
    void start_scheduler();
    void connect_action(QAction* action, const char* name, void (VarnoltApp::*handler)());

    std::unique_ptr<QApplication> application_;
    Platform platform_;
    std::ostream& out_;
    std::ostream& err_;
    Log log_;
    std::unique_ptr<QMenu> menu_;
    QAction* status_action_ = nullptr;
    QAction* settings_action_ = nullptr;
    std::unique_ptr<TrayHostWatcher> host_watcher_;
    bool building_window_ = false;
};

}  // namespace varnolt::tray
