#pragma once

#include <filesystem>
#include <functional>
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

// Creates the configuration directory (with parents) and README.txt when missing. Throws
// Error when either cannot be made.
void ensure_config_support_files();

// Receives the message of a failure that load_settings passed over.
using SupportFileProblemHandler = std::function<void(const std::string& message)>;

// Reads the settings file over the defaults. Like ensure_config_support_files, but a
// README.txt that cannot be written does not stop the load: the failure's message goes to
// `on_support_file_problem` (when given) and loading goes on. A configuration directory
// that cannot be created still throws, as does a settings file that cannot be read, is not
// a regular file, or does not parse.
[[nodiscard]] Settings load_settings(const SupportFileProblemHandler& on_support_file_problem = {});
// Writes the settings file atomically (or, in a directory that refuses new files, rewrites a
// writable one in place). Makes the directory and README.txt first; a README.txt that cannot
// be written, as in a read-only directory, does not stop the save. Throws Error when the
// directory cannot be made or the settings file cannot be written.
void save_settings(const Settings& settings);

}  // namespace varnolt
