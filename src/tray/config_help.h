#pragma once

#include <functional>
#include <string>

#include "core/config/settings.h"
#include "tray/desktop_opener.h"

namespace varnolt::tray {

// Config help and "Open config" on macOS, through the desktop opener.
class ConfigHelp {
public:
    using LiveSettings = std::function<Settings()>;

    ConfigHelp(DesktopOpener& opener, LiveSettings live_settings);

    // Config help: makes sure the directory and README.txt exist, then opens the directory
    // (macOS: README.txt). Throws when the directory cannot be made or no opener starts.
    void open_help();
    // "Open config" on macOS: as open_help, but first writes the live settings when there is
    // no settings file, and opens the directory on every system.
    void open_config_folder();

private:
    DesktopOpener& opener_;
    LiveSettings live_settings_;
};

}  // namespace varnolt::tray
