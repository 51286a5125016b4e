// The settings window's lifetime (open, raise, close) and what the window asks of the app.
#include <QApplication>

#include <chrono>
#include <optional>

#include "core/audio/playback.h"
#include "core/config/config_store.h"
#include "core/error.h"
#include "core/meeting/meeting_link.h"
#include "core/scheduler/schedule.h"
#include "core/scheduler/trigger.h"
#include "tray/icon_image.h"
#include "tray/settings_window.h"
#include "tray/varnolt_app.h"

namespace varnolt::tray {

void VarnoltApp::_on_open_settings() {
    if (platform_ == Platform::macos) {
        _open_config_for_macos();
        return;
    }
    if (settings_window_) {
        _run_on_tk_thread([window = settings_window_] {
            if (window) {
                window->showNormal();
                window->raise();
                window->activateWindow();
            }
        });
        return;
    }
    _settings_window_mainloop();
}

void VarnoltApp::_settings_window_mainloop() {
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

void VarnoltApp::_close_settings_window(SettingsWindow* window) {
    settings_window_ = nullptr;
    if (window != nullptr) {
        window->hide();
        window->deleteLater();
    }
}

Settings VarnoltApp::live_settings() const {
    return settings_.snapshot();
}

std::string VarnoltApp::next_trigger_label() {
    return varnolt::next_trigger_label(
        next_trigger(LocalDateTime::now(), schedule_from_settings(settings_.snapshot())));
}

std::string VarnoltApp::save_schedule(const std::string& meeting_time, const std::string& offset_seconds,
                                      Weekdays days, const std::string& meeting_link,
                                      bool join_automatically) {
    const Schedule schedule = validate_typed_schedule(meeting_time, offset_seconds, days);
    // An emptied field removes the link; any other text must be a link that can be opened.
    if (!meeting_link.empty()) {
        check_meeting_link(meeting_link);
    }
    // A lead time too large for the calendar fails here, before anything is written.
    const TriggerInfo info = next_trigger(LocalDateTime::now(), schedule);

    Settings updated = settings_.snapshot();
    updated.meeting_time = meeting_time;
    updated.offset_seconds = std::chrono::duration_cast<std::chrono::seconds>(schedule.lead).count();
    // Every day is what a file without the key means, so the key goes.
    updated.weekdays = days.is_every_day() ? std::nullopt : std::optional<SettingValue>(weekdays_value(days));
    updated.meeting_link = meeting_link.empty() ? std::nullopt : std::optional<SettingValue>(meeting_link);
    // Absent means false, so only true is written.
    updated.join_automatically = join_automatically ? std::optional<SettingValue>(true) : std::nullopt;
    save_settings(updated);
    // Before the schedule, whose change wakes the scheduler: its next pass sees both.
    settings_.set_meeting_link(updated.meeting_link, updated.join_automatically);
    settings_.set_schedule(updated.meeting_time, updated.offset_seconds, updated.weekdays);
    _refresh_status(info);
    return varnolt::next_trigger_label(info);
}

void VarnoltApp::test_sound() {
    play_ring(verbose_output(), out_);
}

void VarnoltApp::close_settings_window(SettingsWindow& window) {
    _close_settings_window(&window);
}

}  // namespace varnolt::tray
