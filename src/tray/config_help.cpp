#include "tray/config_help.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/config/config_store.h"

namespace varnolt::tray {

ConfigHelp::ConfigHelp(DesktopOpener& opener, LiveSettings live_settings)
    : opener_(opener), live_settings_(std::move(live_settings)) {}

void ConfigHelp::open_help() {
    ensure_config_support_files();
    const auto target = opener_.platform() == Platform::macos ? config_readme_path() : config_dir();
    opener_.open(target.string());
}

void ConfigHelp::open_config_folder() {
    ensure_config_support_files();
    const auto settings_file = config_path();
    std::error_code ignored;
    if (!std::filesystem::exists(std::filesystem::symlink_status(settings_file, ignored))) {
        save_settings(live_settings_());
    }
    opener_.open(settings_file.parent_path().string());
}

}  // namespace varnolt::tray
