#pragma once

#include <filesystem>
#include <string>

#include "core/config/settings.h"

namespace varnolt {

inline constexpr const char* APP_NAME = "varnolt";
inline constexpr const char* DEFAULT_RING_FILENAME = "ring.mp3";
inline constexpr const char* CONFIG_README_FILENAME = "README.txt";

// The configuration directory: APP_NAME inside $XDG_CONFIG_HOME (a leading "~" or "~user"
// expanded), else inside ~/.config. Computed afresh at every call, in normal form
// (no repeated separators, no "." components, no trailing separator; ".." kept).
[[nodiscard]] std::filesystem::path config_dir();
[[nodiscard]] std::filesystem::path config_path();
[[nodiscard]] std::filesystem::path override_ring_path();
[[nodiscard]] std::filesystem::path config_readme_path();

[[nodiscard]] std::string config_readme_contents();

// Creates the configuration directory (with parents) and README.txt when missing.
void ensure_config_support_files();

[[nodiscard]] Settings load_settings();
void save_settings(const Settings& settings);

}  // namespace varnolt
