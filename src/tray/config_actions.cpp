// The tray actions that hand the configuration directory to the desktop's opener.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/config/config_store.h"
#include "core/error.h"
#include "core/process/spawn.h"
#include "tray/varnolt_app.h"

namespace varnolt::tray {

void VarnoltApp::_open_path_in_file_manager(const std::string& path) {
    const char* opener = platform_ == Platform::macos ? "open" : "xdg-open";
    try {
        spawn_detached(std::vector<std::string>{opener, path});
    } catch (const std::system_error& failure) {
        // Reached only when the opener cannot be started; the text keeps the system's reason and
        // leaves out the path.
        throw Error("OpenError", "failed to open path: " + failure.code().message());
    }
}

void VarnoltApp::_on_open_config_help() {
    ensure_config_support_files();
    const auto readme = config_readme_path();
    const auto target = platform_ == Platform::macos ? readme : config_dir();
    _open_path_in_file_manager(target.string());
}

void VarnoltApp::_open_config_for_macos() {
    ensure_config_support_files();
    const auto settings_file = config_path();
    std::error_code ignored;
    // symlink_status looks at the link itself, so a settings file that is a symbolic link with a
    // missing target still counts as present and is not written over.
    if (!std::filesystem::exists(std::filesystem::symlink_status(settings_file, ignored))) {
        save_settings(settings_.snapshot());
    }
    // Opened last, so that the folder already holds a settings file when the user sees it.
    _open_path_in_file_manager(settings_file.parent_path().string());
}

}  // namespace varnolt::tray
