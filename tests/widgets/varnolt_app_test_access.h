// The one way the widget tests reach into VarnoltApp: the operations its menu and its
// scheduler call, and the state they change.
#pragma once

#include <QString>

#include <functional>
#include <string>
#include <utility>

#include "tray/settings_window.h"
#include "tray/varnolt_app.h"

namespace varnolt::tray {

class VarnoltAppTestAccess {
public:
    explicit VarnoltAppTestAccess(VarnoltApp& app) : app_(app) {}

    // The menu entries, as a click on them runs them.
    void open_settings() { app_.on_open_settings(); }
    void open_config_help() { app_.on_open_config_help(); }
    void quit() { app_.on_quit(); }
    [[nodiscard]] QString settings_menu_label() const { return app_.settings_menu_label(); }

    // A scheduler pass's status update, and a post from another thread to the window.
    void refresh_status() { app_.refresh_status(); }
    // What the main thread does with a status the scheduler published (after a ring, a pass).
    void apply_status() { app_.apply_status(); }
    void post_to_settings_window(std::function<void()> func) {
        app_.post_to_settings_window(std::move(func));
    }

    [[nodiscard]] SettingsWindow* settings_window() const { return app_.settings_window_.data(); }
    [[nodiscard]] std::string status_text() const { return app_.next_status_text_.text(); }
    [[nodiscard]] Settings live_settings() const { return app_.settings_.snapshot(); }

private:
    VarnoltApp& app_;
};

}  // namespace varnolt::tray
