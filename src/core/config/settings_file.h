#pragma once

#include <string>
#include <string_view>

#include "core/config/settings.h"

namespace varnolt {

// Deepest nesting of arrays and objects a settings value may have. Writing a value back
// recurses once per level, so a deeper one is refused when the file is read.
inline constexpr int MAX_SETTING_DEPTH = 64;

// Parses the text of a settings file over the defaults. `source_name` names the file in
// failure messages. Throws Error(ErrorKind::settings, ...) when the text is not a JSON object
// of known keys (line and column given for syntax errors), starts with a byte-order mark,
// or holds a value nested deeper than MAX_SETTING_DEPTH.
[[nodiscard]] Settings parse_settings_text(std::string_view text, const std::string& source_name);

// The settings file's text: the four keys in record order, then `weekdays`, `meeting_link`
// and `join_automatically`, each when the record holds it; two-space indent, ASCII with \uXXXX escapes, a
// final line feed.
[[nodiscard]] std::string format_settings_text(const Settings& settings);

}  // namespace varnolt
