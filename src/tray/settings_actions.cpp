// The settings entry of the tray menu and the VarnoltApp side of the settings window.
#include <exception>

#include "core/error.h"
#include "core/scheduler/meeting_time.h"
#include "core/scheduler/trigger.h"
#include "tray/settings_window.h"
#include "tray/varnolt_app.h"

namespace varnolt::tray {

void VarnoltApp::_on_open_settings() {
    if (platform_ == Platform::macos) {
        _open_config_for_macos();
        return;
    }
    if (settings_window) {
        _run_on_tk_thread([window = settings_window] {
            if (window) {
                window->showNormal();
                window->raise();
                window->activateWindow();
            }
        });
        return;
    }
    // A second activation while the window is being built opens nothing more.
    if (!building_window_) {
        _settings_window_mainloop();
    }
}

void VarnoltApp::_settings_window_mainloop() {
    building_window_ = true;
    try {
        auto* window = new SettingsWindow(*this);
        settings_window = window;
        building_window_ = false;
        window->show();
        window->raise();
        window->activateWindow();
    } catch (...) {
        building_window_ = false;
        throw;
    }
}

void VarnoltApp::_close_settings_window(SettingsWindow* window) {
    settings_window = nullptr;
    if (window != nullptr) {
        window->hide();
        window->deleteLater();
    }
}

std::string VarnoltApp::_next_trigger_label() {
    const Settings live = settings.snapshot();
    return _next_trigger_label(next_trigger(LocalDateTime::now(), live.meeting_time, live.offset_seconds));
}

std::string VarnoltApp::_next_trigger_label(const TriggerInfo& info) {
    return "Next trigger: " + info.trigger_at.display_form() +
           "\nMeeting at: " + info.meeting_at.display_form();
}

void VarnoltApp::_validate_meeting_time(const std::string& text) {
    const HourMinute time = parse_meeting_time(text);
    if (time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59) {
        throw Error("ValueError", "meeting time must be in HH:MM 24-hour format");
    }
}

}  // namespace varnolt::tray
