// Config help and the macOS "Open config" entry: they hand the configuration directory (or
// its README.txt) to the desktop's opener.
#pragma once

#include <functional>
#include <string>

#include "core/config/settings.h"
#include "tray/platform.h"

namespace varnolt::tray {

// Starts the desktop's opener (`open` on macOS, `xdg-open` elsewhere) on the configuration
// directory. The opener is never waited for; when it ends with a failure status (xdg-open
// with no file manager to hand the folder to, say), `report_failure` hears of it, with a
// text that names the path so that the user can open it by hand.
class ConfigHelp {
public:
    // Called on the thread that collects finished programs, never on the caller's.
    using FailureReport = std::function<void(const std::string& summary, const std::string& message)>;
    using LiveSettings = std::function<Settings()>;

    ConfigHelp(Platform platform, LiveSettings live_settings, FailureReport report_failure);

    // Config help: makes sure the directory and README.txt exist, then opens the directory
    // (macOS: README.txt). Throws when the directory cannot be made or no opener starts.
    void open_help();
    // "Open config" on macOS: as open_help, but first writes the live settings when there is
    // no settings file, and opens the directory on every system.
    void open_config_folder();
    // Starts the opener on `path` (a folder, a file or a web address); throws
    // Error(ErrorKind::open) "failed to open path: <reason>" when it cannot start. An opener
    // that ends with a failure is reported under `failure_summary`, or one naming the folder
    // or file when that is empty. The opener takes the click's xdg-activation token
    // (ClickActivationToken) into its own environment, so that the window it opens may take
    // the focus. Main thread only.
    void open_path(const std::string& path, const std::string& failure_summary = {});

private:
    Platform platform_;
    LiveSettings live_settings_;
    FailureReport report_failure_;
};

}  // namespace varnolt::tray
