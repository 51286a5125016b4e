// The tray actions that hand the configuration directory to the desktop's opener.
#include <filesystem>
#include <system_error>

#include "core/config/config_store.h"
#include "core/error.h"
#include "core/process/spawn.h"
#include "tray/varnolt_app.h"

namespace varnolt::tray {

void VarnoltApp::_open_path_in_file_manager(const std::string& path) {
    const char* opener = platform_ == Platform::macos ? "open" : "xdg-open";
    const std::vector<std::vector<std::string>> commands = {{opener, path}};
    std::string last_failure;
    for (const auto& command : commands) {
        try {
            spawn_detached(command);
            return;
        } catch (const std::system_error& failure) {
            last_failure = failure.code().message();
        }
    }
    throw Error("OpenError", "failed to open path: " + last_failure);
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
    if (!std::filesystem::exists(std::filesystem::symlink_status(settings_file, ignored))) {
        save_settings(settings.snapshot());
    }
    _open_path_in_file_manager(settings_file.parent_path().string());
}

}  // namespace varnolt::tray
